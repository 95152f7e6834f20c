#include "korrin_check/codes.h"

// The one place the tables of codes are joined: korrin's report's, then the
// extended checks' with the rule behind each.
#include "rules/extended_codes.h"

namespace korrin {

const std::vector<known_code>& all_codes() {
  static const std::vector<known_code> codes = [] {
    std::vector<known_code> list;
    for (const code_info& c : report_codes) list.push_back({&c, "report"});
    for (const code_info& c : extended_codes) {
      const code_rule* rule = extended_code_rule(c.code);
      list.push_back({&c, "extended", rule->reference, rule->rule});
    }
    return list;
  }();
  return codes;
}

const known_code* find_known_code(std::string_view code) {
  for (const known_code& k : all_codes()) {
    if (code == k.info->code) return &k;
  }
  return nullptr;
}

int32_t pattern_selects(std::string_view pattern, std::string_view code) {
  if (pattern.empty() || code.size() < pattern.size()) return 0;
  if (code.substr(0, pattern.size()) != pattern) return 0;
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
