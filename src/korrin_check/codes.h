// Every code korrin-check knows, joined in one table: korrin's report's
// (origin "report") in their order, then the extended checks' (origin
// "extended") in theirs, then korrin-check's own about its inputs (origin
// "extended"); and the include/exclude selection of codes.
#ifndef KORRIN_KORRIN_CHECK_CODES_H_
#define KORRIN_KORRIN_CHECK_CODES_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "report/codes.h"
#include "rules/extended_codes.h"

namespace korrin {

// The codes korrin-check gives of its own about the inputs named, not about
// what a file holds. No published rule applies, so each names the
// program's documented usage as its reference. They are kept here, beside
// the command line they are about, so that the extended table holds only
// checks of streams against published rules. Their origin is "extended"
// (korrin's report never shows them) and their rows follow the extended
// codes', so all_codes_index holds for them too.
enum class check_code : int32_t {
  file_directory,
  count  // not a code: the number of codes
};

inline constexpr int32_t check_code_count = static_cast<int32_t>(check_code::count);

constexpr code_info check_entry(check_code id, const char* name, int32_t severity,
                                const char* meaning, const char* reference, const char* rule) {
  return code_row(extended_code_count + static_cast<int32_t>(id), origin_extended, name, severity,
                  meaning, reference, rule);
}

inline constexpr code_info check_codes[] = {
    check_entry(check_code::file_directory, "file.directory", severity_error,
                "a directory named without -r; nothing in it is checked",
                "korrin-check(1), option -r",
                "a directory is checked only with -r (--recursive), which walks it and checks "
                "the files beneath it"),
};

static_assert(std::size(check_codes) == static_cast<size_t>(check_code_count),
              "one row per code of korrin-check's own");

// The entry of one of korrin-check's own codes.
constexpr const code_info& code_entry(check_code id) {
  return check_codes[static_cast<size_t>(id)];
}

inline constexpr int32_t all_code_count =
    report_code_count + extended_code_count + check_code_count;

// Every entry of the three tables, in the order of --list-codes and of
// SARIF's rules (whose position each result's ruleIndex gives).
inline constexpr std::array<const code_info*, all_code_count> all_codes = [] {
  std::array<const code_info*, all_code_count> all{};
  size_t i = 0;
  for (const code_info& c : report_codes) all[i++] = &c;
  for (const code_info& c : extended_codes) all[i++] = &c;
  for (const code_info& c : check_codes) all[i++] = &c;
  return all;
}();

// The position of code in all_codes.
constexpr int32_t all_codes_index(const code_info& code) {
  return code.origin == origin_extended ? report_code_count + code.row : code.row;
}

static_assert(
    [] {
      for (size_t i = 0; i < all_codes.size(); ++i) {
        if (all_codes_index(*all_codes[i]) != static_cast<int32_t>(i)) return false;
      }
      return true;
    }(),
    "all_codes_index gives each entry's position in all_codes");

// A pattern selects a code when it equals the code or is a leading part of
// it that ends at a dot: "opus.comment" selects "opus.comment" and
// "opus.comment.utf8", not "opus.comment_header.invalid".
int32_t pattern_selects(std::string_view pattern, std::string_view code);

// Codes to keep: with includes, only codes one of them selects; then none
// that an exclude selects.
struct code_selection {
  std::vector<std::string> includes;
  std::vector<std::string> excludes;
};

int32_t code_selected(const code_selection& selection, std::string_view code);

}  // namespace korrin

#endif  // KORRIN_KORRIN_CHECK_CODES_H_
