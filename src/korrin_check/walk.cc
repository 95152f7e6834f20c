#include "korrin_check/walk.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <utility>

namespace korrin {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

struct input_sink {
  void (*add)(void* context, std::string&& path) = nullptr;
  void* context = nullptr;
  void push_back(std::string path) const { add(context, std::move(path)); }
};

void walk(const check_settings& settings, const std::string& folder, const input_sink* inputs) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(opendir(folder.c_str()), &closedir);
  if (dir == nullptr) {
    inputs->push_back(folder);
    return;
  }
  // Each entry with its type from the directory itself where the file
  // system gives it, so most entries cost no further system call.
  std::vector<std::pair<std::string, unsigned char>> entries;
  while (const dirent* entry = readdir(dir.get())) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") entries.emplace_back(name, entry->d_type);
  }
  dir.reset();
  // std::string compares as unsigned bytes, so the order does not depend on
  // the locale.
  std::sort(entries.begin(), entries.end());
  const std::string prefix = !folder.empty() && folder.back() == '/' ? folder : folder + "/";
  for (const auto& [name, type] : entries) {
    if (stop_asked(settings)) return;  // the run takes no further input
    const std::string path = prefix + name;
    if (type == DT_REG) {
      if (name_has_extension(name, settings.extensions)) inputs->push_back(path);
      continue;
    }
    if (type == DT_DIR) {
      walk(settings, path, inputs);
      continue;
    }
    if (type != DT_UNKNOWN && type != DT_LNK) continue;  // FIFOs, sockets, devices
    struct stat info;
    if (lstat(path.c_str(), &info) != 0) {
      inputs->push_back(path);  // vanished or unreadable: its scan says which
      continue;
    }
    if (S_ISDIR(info.st_mode)) {
      walk(settings, path, inputs);
      continue;
    }
    if (S_ISLNK(info.st_mode) && (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))) {
      continue;
    }
    if (S_ISREG(info.st_mode) && name_has_extension(name, settings.extensions)) {
      inputs->push_back(path);
    }
  }
}

}  // namespace

int32_t name_has_extension(const std::string& name, const std::vector<std::string>& extensions) {
  if (extensions.empty()) return 1;
  for (const std::string& ext : extensions) {
    if (name.size() <= ext.size() || name[name.size() - ext.size() - 1] != '.') continue;
    int32_t same = 1;
    for (size_t i = 0; i < ext.size(); ++i) {
      same &= lower(name[name.size() - ext.size() + i]) == ext[i];
    }
    if (same) return 1;
  }
  return 0;
}

void walk_paths(const check_settings& settings, void (*add)(void* context, std::string&& path),
                void* context) {
  const input_sink inputs{add, context};
  for (const std::string& path : settings.paths) {
    if (stop_asked(settings)) return;
    struct stat info;
    if (settings.recursive && path != "-" && stat(path.c_str(), &info) == 0 &&
        S_ISDIR(info.st_mode)) {
      walk(settings, path, &inputs);
    } else {
      inputs.push_back(path);
    }
  }
}

std::vector<std::string> expand_paths(const check_settings& settings) {
  std::vector<std::string> inputs;
  walk_paths(
      settings,
      [](void* context, std::string&& path) {
        static_cast<std::vector<std::string>*>(context)->push_back(std::move(path));
      },
      &inputs);
  return inputs;
}

}  // namespace korrin
