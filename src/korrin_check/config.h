// korrin-check's config file, .korrin-check.toml: the settings a project
// keeps beside its files (codes to include or exclude, severities by code,
// file name endings, paths to leave out, the severity that fails the run),
// read with the command line winning over it.
#ifndef KORRIN_KORRIN_CHECK_CONFIG_H_
#define KORRIN_KORRIN_CHECK_CONFIG_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "korrin_check/options.h"

namespace korrin {

inline constexpr char config_file_name[] = ".korrin-check.toml";

// The config file for a run from the folder start (an absolute path): the
// path of config_file_name in the first folder from start up to the root
// that holds one, or empty when none does. The search stops after a folder
// that holds an entry named ".git" (a repository's top, where .git is a
// folder, or a work tree's or submodule's, where it is a file), so that a
// project never takes the config of a folder above it.
std::string find_config_file(const std::string& start);

// Applies the config file's settings to settings (already parsed from the
// command line) for every key the command line did not set, then resolves
// the per-code severities. The file is settings->config_path, or the one
// find_config_file finds from the current folder; none with
// settings->no_config. Returns 0, or -1 after one line on err naming the
// file, the line and the column of what is wrong in it (or why it could not
// be read): the run ends with exit_usage.
int32_t apply_config(check_settings* settings, std::FILE* err);

// The same for the text of a config file: name is what messages call it.
int32_t apply_config_text(std::string_view text, const std::string& name, check_settings* settings,
                          std::FILE* err);

// Resolves settings->code_severity, shown_codes and text_severity from the
// severity overrides given as (pattern, severity or code_off) pairs: each
// code takes the value of the longest pattern that selects it.
struct severity_override {
  std::string pattern;
  int32_t severity = severity_warning;  // or code_off
};
void resolve_severities(const std::vector<severity_override>& overrides, check_settings* settings);

}  // namespace korrin

#endif  // KORRIN_KORRIN_CHECK_CONFIG_H_
