#include "korrin_check/config.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>

// The parser reports a bad document as a value, not by throwing, so that
// nothing of it crosses this file; it is used as headers alone, so that
// korrin-check needs no TOML library at run time.
#define TOML_EXCEPTIONS 0
#define TOML_HEADER_ONLY 1
#include <toml++/toml.h>

#include "korrin_check/codes.h"

namespace korrin {
namespace {

// A config file is a few lines; a larger one is not a config file.
constexpr size_t config_size_limit = 1 << 20;

// Where a part of the file begins, for messages.
struct place {
  int64_t line = 0;
  int64_t column = 0;
};

place place_of(const toml::source_region& region) {
  return place{static_cast<int64_t>(region.begin.line), static_cast<int64_t>(region.begin.column)};
}

// Every message about the file: one line with its name and the place.
int32_t bad_config(std::FILE* err, const std::string& name, place at, const std::string& what) {
  std::fprintf(err, "%s: %s:%lld:%lld: %s\n", check_program_name, name.c_str(),
               static_cast<long long>(at.line), static_cast<long long>(at.column), what.c_str());
  return -1;
}

// What the file sets; the command line's settings are applied over it.
struct config_values {
  int32_t has_include = 0;
  std::vector<std::string> include;
  int32_t has_exclude = 0;
  std::vector<std::string> exclude;
  int32_t has_ext = 0;
  std::vector<std::string> ext;
  std::vector<std::string> exclude_paths;
  int32_t has_fail_on = 0;
  int32_t fail_on = severity_warning;
  std::vector<severity_override> severities;
};

// The strings of an array value, each checked by take (which returns 0, or
// the message of what is wrong with it).
template <typename Take>
int32_t read_strings(const toml::node& node, std::string_view key, const std::string& name,
                     std::FILE* err, Take take) {
  const toml::array* array = node.as_array();
  if (array == nullptr) {
    return bad_config(err, name, place_of(node.source()),
                      "'" + std::string(key) + "' must be an array of strings");
  }
  for (const toml::node& item : *array) {
    const toml::value<std::string>* text = item.as_string();
    if (text == nullptr) {
      return bad_config(err, name, place_of(item.source()),
                        "'" + std::string(key) + "' must be an array of strings");
    }
    const std::string problem = take(text->get());
    if (!problem.empty()) return bad_config(err, name, place_of(item.source()), problem);
  }
  return 0;
}

// Empty when pattern selects a known code, else the message.
std::string check_code_pattern(const std::string& pattern, std::string_view key) {
  for (const code_info* c : all_codes) {
    if (pattern_selects(pattern, c->name)) return {};
  }
  return "no code matches '" + pattern + "' (key '" + std::string(key) + "'); see --list-codes";
}

// The severity table: code or prefix = "info", "warning", "error" or "off".
// A bare dotted key (ogg.hole = "error") is a table in TOML; its parts are
// joined again with dots, so that it means what a quoted one does.
int32_t read_severities(const toml::table& table, const std::string& prefix,
                        const std::string& name, std::FILE* err, config_values* values) {
  for (const auto& [key, node] : table) {
    const std::string pattern =
        prefix.empty() ? std::string(key.str()) : prefix + "." + std::string(key.str());
    if (const toml::table* inner = node.as_table()) {
      if (read_severities(*inner, pattern, name, err, values) != 0) return -1;
      continue;
    }
    const std::string problem = check_code_pattern(pattern, "severity");
    if (!problem.empty()) return bad_config(err, name, place_of(key.source()), problem);
    const toml::value<std::string>* word = node.as_string();
    int32_t severity = 0;
    if (word != nullptr && word->get() == "info") {
      severity = severity_info;
    } else if (word != nullptr && word->get() == "warning") {
      severity = severity_warning;
    } else if (word != nullptr && word->get() == "error") {
      severity = severity_error;
    } else if (word != nullptr && word->get() == "off") {
      severity = code_off;
    } else {
      return bad_config(err, name, place_of(node.source()),
                        "the severity of '" + pattern + "' must be \"info\", \"warning\", " +
                            "\"error\" or \"off\"");
    }
    values->severities.push_back(severity_override{pattern, severity});
  }
  return 0;
}

int32_t read_config(const toml::table& top, const std::string& name, std::FILE* err,
                    config_values* values) {
  for (const auto& [key, node] : top) {
    const std::string_view k = key.str();
    int32_t bad = 0;
    if (k == "include" || k == "exclude") {
      std::vector<std::string>* to = k == "include" ? &values->include : &values->exclude;
      (k == "include" ? values->has_include : values->has_exclude) = 1;
      bad = read_strings(node, k, name, err, [&](const std::string& s) {
        std::string problem = check_code_pattern(s, k);
        if (problem.empty()) to->push_back(s);
        return problem;
      });
    } else if (k == "ext") {
      values->has_ext = 1;
      bad = read_strings(node, k, name, err, [&](const std::string& s) {
        // As --ext takes them: a leading dot is dropped, letters lowered.
        std::string ending = !s.empty() && s.front() == '.' ? s.substr(1) : s;
        if (ending.empty()) return std::string("an empty file name ending in 'ext'");
        for (char& c : ending) {
          if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        values->ext.push_back(ending);
        return std::string();
      });
    } else if (k == "exclude-paths") {
      bad = read_strings(node, k, name, err, [&](const std::string& s) {
        if (s.empty()) return std::string("an empty pattern in 'exclude-paths'");
        values->exclude_paths.push_back(s);
        return std::string();
      });
    } else if (k == "fail-on") {
      const toml::value<std::string>* word = node.as_string();
      if (word != nullptr && (word->get() == "warning" || word->get() == "error")) {
        values->has_fail_on = 1;
        values->fail_on = word->get() == "warning" ? severity_warning : severity_error;
      } else {
        bad = bad_config(err, name, place_of(node.source()),
                         "'fail-on' must be \"warning\" or \"error\"");
      }
    } else if (k == "severity") {
      const toml::table* table = node.as_table();
      bad = table == nullptr ? bad_config(err, name, place_of(node.source()),
                                          "'severity' must be a table of codes")
                             : read_severities(*table, "", name, err, values);
    } else {
      bad = bad_config(err, name, place_of(key.source()),
                       "unknown key '" + std::string(k) +
                           "' (known: include, exclude, severity, ext, exclude-paths, fail-on)");
    }
    if (bad != 0) return -1;
  }
  return 0;
}

// The file's bytes, or -1 after the line that says why they could not be
// read.
int32_t read_whole(const std::string& path, std::string* text, std::FILE* err) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  int32_t error = fd < 0 ? errno : 0;
  if (fd >= 0) {
    char block[16384];
    for (;;) {
      const ssize_t got = read(fd, block, sizeof block);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        error = errno;
        break;
      }
      if (got == 0) break;
      text->append(block, static_cast<size_t>(got));
      if (text->size() > config_size_limit) {
        close(fd);
        std::fprintf(err, "%s: %s: a config file of more than 1 MiB\n", check_program_name,
                     path.c_str());
        return -1;
      }
    }
    close(fd);
  }
  if (error == 0) return 0;
  std::fprintf(err, "%s: cannot read the config file %s: %s\n", check_program_name, path.c_str(),
               std::strerror(error));
  return -1;
}

int32_t has_entry(const std::string& path) {
  struct stat info;
  return lstat(path.c_str(), &info) == 0;
}

}  // namespace

std::string find_config_file(const std::string& start) {
  std::string folder = start;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  for (;;) {
    const std::string base = folder == "/" ? std::string() : folder;
    const std::string candidate = base + "/" + config_file_name;
    struct stat info;
    if (stat(candidate.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) return candidate;
    if (has_entry(base + "/.git") || base.empty()) return {};
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos) return {};
    folder = slash == 0 ? std::string("/") : folder.substr(0, slash);
  }
}

void resolve_severities(const std::vector<severity_override>& overrides, check_settings* settings) {
  settings->code_severity.clear();
  settings->shown_codes.clear();
  settings->text_severity = -1;
  if (overrides.empty()) return;
  settings->code_severity.resize(all_codes.size());
  settings->shown_codes.reserve(all_codes.size());
  int32_t text_severity = settings->threshold;
  for (size_t i = 0; i < all_codes.size(); ++i) {
    const code_info& code = *all_codes[i];
    int32_t severity = code.severity;
    size_t longest = 0;
    for (const severity_override& o : overrides) {
      if (o.pattern.size() >= longest && pattern_selects(o.pattern, code.name)) {
        longest = o.pattern.size();
        severity = o.severity;
      }
    }
    settings->code_severity[i] = severity;
    code_info shown = code;
    if (severity != code_off) shown.severity = severity;
    settings->shown_codes.push_back(shown);
    // A code raised to the threshold from below it needs its text, which
    // the scan makes only for findings at or above the sink's text severity.
    if (severity != code_off && severity >= settings->threshold && code.severity < text_severity) {
      text_severity = code.severity;
    }
  }
  settings->text_severity = text_severity;
}

int32_t apply_config_text(std::string_view text, const std::string& name, check_settings* settings,
                          std::FILE* err) {
  config_values values;
  try {
    toml::parse_result parsed = toml::parse(text, name);
    if (!parsed) {
      const toml::parse_error& error = parsed.error();
      return bad_config(err, name, place_of(error.source()), std::string(error.description()));
    }
    if (read_config(parsed.table(), name, err, &values) != 0) return -1;
  } catch (const std::bad_alloc&) {
    std::fprintf(err, "%s: %s: memory ran out while reading the config file\n", check_program_name,
                 name.c_str());
    return -1;
  }
  // The command line wins: a list it gives replaces the file's.
  if (values.has_include && settings->selection.includes.empty()) {
    settings->selection.includes = std::move(values.include);
  }
  if (values.has_exclude && settings->selection.excludes.empty()) {
    settings->selection.excludes = std::move(values.exclude);
  }
  if (values.has_ext && settings->extensions.empty()) settings->extensions = std::move(values.ext);
  if (values.has_fail_on && !settings->fail_on_given) settings->fail_on = values.fail_on;
  settings->exclude_paths = std::move(values.exclude_paths);
  resolve_severities(values.severities, settings);
  return 0;
}

int32_t apply_config(check_settings* settings, std::FILE* err) {
  if (settings->no_config) return 0;
  std::string path = settings->config_path;
  if (path.empty()) {
    char* here = getcwd(nullptr, 0);
    if (here == nullptr) return 0;  // no current folder to look from: no file
    path = find_config_file(here);
    std::free(here);
    if (path.empty()) return 0;
  }
  std::string text;
  if (read_whole(path, &text, err) != 0) return -1;
  return apply_config_text(text, path, settings, err);
}

}  // namespace korrin
