// Every code korrin-check knows, joined in one table: korrin's report's
// (origin "report") in their order, then the extended checks' (origin
// "extended") in theirs; and the include/exclude selection of codes.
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

inline constexpr int32_t all_code_count = report_code_count + extended_code_count;

// Every entry of both tables, in the order of --list-codes and of SARIF's
// rules (whose position each result's ruleIndex gives).
inline constexpr std::array<const code_info*, all_code_count> all_codes = [] {
  std::array<const code_info*, all_code_count> all{};
  size_t i = 0;
  for (const code_info& c : report_codes) all[i++] = &c;
  for (const code_info& c : extended_codes) all[i++] = &c;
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
