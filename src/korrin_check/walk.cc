#include "korrin_check/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "korrin_check/open_path.h"

namespace korrin {
namespace {

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// A walked path the config file's exclude-paths leaves out: fnmatch(3)
// without flags, so '*' and '?' match '/' too and a leading dot is not
// special; "*/old/*" leaves out whatever lies under a folder called old.
int32_t path_excluded(const check_settings& settings, const std::string& path) {
  for (const std::string& pattern : settings.exclude_paths) {
    if (fnmatch(pattern.c_str(), path.c_str(), 0) == 0) return 1;
  }
  return 0;
}

struct input_sink {
  void (*add)(void* context, check_path&& input) = nullptr;
  void* context = nullptr;
  void push_back(std::string path, input_origin origin, int32_t error = 0) const {
    add(context, check_path{std::move(path), origin, error});
  }
};

// The folders being walked hold a descriptor each, from which the next is
// opened (openat), so that no path is ever looked up whole: a tree may be
// deeper than the longest path the system takes. Only the deepest
// held_folders keep theirs open; a folder further up gives its descriptor
// back and opens its path again (by parts, open_path.h) when the walk comes
// back to it, and goes on only if it is the same folder.
inline constexpr size_t held_folders = 32;

struct walk_entry {
  std::string name;
  unsigned char type = DT_UNKNOWN;  // from the folder itself, where the file system gives it
  bool operator<(const walk_entry& other) const { return name < other.name; }
};

struct walk_level {
  int fd = -1;       // the folder, or -1 while given back
  dev_t device = 0;  // its identity while given back
  ino_t inode = 0;
  size_t folder_size = 0;           // its path: the walk's path up to here
  size_t prefix_size = 0;           // the same with the slash its entries follow
  std::vector<walk_entry> entries;  // sorted
  size_t next = 0;
};

struct walker {
  const check_settings* settings = nullptr;
  const input_sink* inputs = nullptr;
  std::string path;  // the folder of the deepest level, then the entry at hand
  std::vector<walk_level> levels;
  size_t first_held = 0;  // levels before it have given their descriptors back
};

// Lists the folder open on fd (which stays open) into entries, sorted byte by
// byte: std::string compares as unsigned bytes, so the order does not depend
// on the locale. Returns 0, or the errno of what failed.
int32_t list_folder(int fd, std::vector<walk_entry>* entries) {
  const int copy = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return errno;
  DIR* dir = fdopendir(copy);
  if (dir == nullptr) {
    const int32_t error = errno;
    close(copy);
    return error;
  }
  int32_t error = 0;
  for (;;) {
    errno = 0;
    const dirent* entry = readdir(dir);
    if (entry == nullptr) {
      error = errno;
      break;
    }
    const char* name = entry->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    entries->push_back(walk_entry{name, entry->d_type});
  }
  closedir(dir);
  std::sort(entries->begin(), entries->end());
  return error;
}

// Makes the folder open on fd, whose path is w->path, the deepest level, or
// reports it unreadable when it cannot be listed. Takes fd.
void enter_folder(walker* w, int fd) {
  walk_level level;
  level.fd = fd;
  level.folder_size = w->path.size();
  if (w->path.empty() || w->path.back() != '/') w->path += '/';
  level.prefix_size = w->path.size();
  const int32_t error = list_folder(fd, &level.entries);
  if (error != 0) {
    close(fd);
    w->path.resize(level.folder_size);
    w->inputs->push_back(w->path, input_origin::unreachable, error);
    return;
  }
  w->levels.push_back(std::move(level));
  // The oldest level still holding its descriptor gives it back.
  if (w->levels.size() - w->first_held > held_folders) {
    walk_level& old = w->levels[w->first_held++];
    struct stat info;
    if (fstat(old.fd, &info) == 0) {
      old.device = info.st_dev;
      old.inode = info.st_ino;
    }
    close(old.fd);
    old.fd = -1;
  }
}

// The deepest level once more holds its descriptor: it is opened again by
// its path and must be the folder it was. Returns 0, or the errno that says
// why it could not be reached (ENOENT when another folder stands there now).
int32_t reopen_folder(walker* w) {
  walk_level& level = w->levels.back();
  if (level.fd >= 0) return 0;
  const int fd = open_any_length(w->path.substr(0, level.folder_size),
                                 O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return errno;
  struct stat info;
  if (fstat(fd, &info) != 0 || info.st_dev != level.device || info.st_ino != level.inode) {
    close(fd);
    return ENOENT;
  }
  level.fd = fd;
  w->first_held = w->levels.size() - 1;
  return 0;
}

// The entry name of the deepest level, whose path is w->path, as the walk
// takes it: a regular file with one of the endings becomes an input, a
// folder is entered, a symbolic link that leads to a regular file becomes an
// input (a link to a folder is not followed, so no walk can loop) and one
// that leads nowhere an unreadable input with the reason; FIFOs, sockets and
// devices are left out. type is the entry's type as the folder gave it.
void take_entry(walker* w, int folder, const std::string& name, unsigned char type, int32_t retry) {
  const check_settings& settings = *w->settings;
  if (type == DT_REG) {
    if (name_has_extension(name, settings.extensions)) {
      w->inputs->push_back(w->path, input_origin::walked_file);
    }
    return;
  }
  if (type == DT_DIR) {
    // O_NOFOLLOW and O_DIRECTORY: a folder changed into anything else since
    // it was listed is not entered, and nothing opened here can block.
    const int fd =
        openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    const int32_t error = fd >= 0 ? 0 : errno;
    if (fd >= 0) {
      enter_folder(w, fd);
    } else if ((error == ELOOP || error == ENOTDIR) && retry) {
      take_entry(w, folder, name, DT_UNKNOWN, 0);  // no longer a folder: taken as it is now
    } else {
      w->inputs->push_back(w->path, input_origin::unreachable, error);
    }
    return;
  }
  if (type == DT_LNK) {
    if (!name_has_extension(name, settings.extensions)) return;
    struct stat info;
    if (fstatat(folder, name.c_str(), &info, 0) != 0) {
      // Dangling or looping, or beyond a folder that cannot be searched.
      const int32_t error = errno;
      w->inputs->push_back(w->path, input_origin::unreachable, error);
    } else if (S_ISREG(info.st_mode)) {
      w->inputs->push_back(w->path, input_origin::walked_link);
    }
    return;
  }
  if (type != DT_UNKNOWN) return;  // FIFOs, sockets, devices
  struct stat info;
  if (fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    const int32_t error = errno;  // vanished, or not to be searched
    w->inputs->push_back(w->path, input_origin::unreachable, error);
    return;
  }
  if (S_ISREG(info.st_mode)) {
    take_entry(w, folder, name, DT_REG, 0);
  } else if (S_ISDIR(info.st_mode)) {
    take_entry(w, folder, name, DT_DIR, retry);
  } else if (S_ISLNK(info.st_mode)) {
    take_entry(w, folder, name, DT_LNK, 0);
  }
}

// Walks the folder open on fd, whose path is folder, to its end.
void walk(const check_settings& settings, const std::string& folder, int fd,
          const input_sink* inputs) {
  walker w;
  w.settings = &settings;
  w.inputs = inputs;
  w.path = folder;
  enter_folder(&w, fd);
  while (!w.levels.empty()) {
    if (stop_asked(settings)) break;  // the run takes no further input
    walk_level& level = w.levels.back();
    if (level.next == level.entries.size()) {
      if (level.fd >= 0) close(level.fd);
      w.levels.pop_back();
      w.first_held = std::min(w.first_held, w.levels.size());
      if (w.levels.empty()) break;
      const int32_t error = reopen_folder(&w);
      if (error != 0) {
        // The rest of that folder cannot be reached: it is one unreadable
        // input, and the walk goes on above it.
        walk_level& lost = w.levels.back();
        w.path.resize(lost.folder_size);
        inputs->push_back(w.path, input_origin::unreachable, error);
        lost.next = lost.entries.size();
      }
      continue;
    }
    // The entry is not needed again once taken, and the level may move as
    // levels are added: its name is moved out first.
    walk_entry& entry = level.entries[level.next++];
    const std::string name = std::move(entry.name);
    const unsigned char type = entry.type;
    const int folder = level.fd;
    w.path.resize(level.prefix_size);
    w.path += name;
    if (path_excluded(settings, w.path)) continue;  // a folder so left out is not walked
    take_entry(&w, folder, name, type, 1);
  }
  // A walk stopped early gives back the folders it still holds.
  for (const walk_level& level : w.levels) {
    if (level.fd >= 0) close(level.fd);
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

void walk_path(const check_settings& settings, std::string&& path,
               void (*add)(void* context, check_path&& input), void* context) {
  const input_sink inputs{add, context};
  // A path named is followed as given, a link to a folder included; with
  // O_DIRECTORY a FIFO is refused before it is opened, so nothing blocks.
  const int fd = settings.recursive && path != "-"
                     ? open_any_length(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK)
                     : -1;
  if (fd >= 0) {
    walk(settings, path, fd, &inputs);
  } else {
    // Not a folder, or not one that can be opened: its scan says which.
    inputs.push_back(std::move(path), input_origin::named);
  }
}

void walk_paths(const check_settings& settings, void (*add)(void* context, check_path&& input),
                void* context) {
  for (const std::string& path : settings.paths) {
    if (stop_asked(settings)) return;
    std::string copy = path;
    walk_path(settings, std::move(copy), add, context);
  }
}

std::vector<check_path> expand_paths(const check_settings& settings) {
  std::vector<check_path> inputs;
  walk_paths(
      settings,
      [](void* context, check_path&& input) {
        static_cast<std::vector<check_path>*>(context)->push_back(std::move(input));
      },
      &inputs);
  return inputs;
}

}  // namespace korrin
