/*
 * Decides by dotted prefix matching which codes a selection keeps, an exclude overriding any
 * include.
 */
#include "korrin_check/codes.h"

namespace korrin {

int32_t pattern_selects(std::string_view pattern, std::string_view code) {
  if (pattern.empty() || code.size() < pattern.size()) return 0;
  if (code.substr(0, pattern.size()) != pattern) return 0;
  // Equal sizes are tested first, so the index stays in range; "opus." ends at its own dot and so
  // selects "opus.comment".
  return code.size() == pattern.size() || code[pattern.size()] == '.' || pattern.back() == '.';
}

int32_t code_selected(const code_selection& selection, std::string_view code) {
  if (!selection.includes.empty()) {
    int32_t included = 0;
    for (const std::string& p : selection.includes) included |= pattern_selects(p, code);
    if (!included) return 0;
  }
  for (const std::string& p : selection.excludes) {
    if (pattern_selects(p, code)) return 0;
  }
  return 1;
}

}  // namespace korrin
