// Every code korrin-check knows, with its origin: "report" for a message of
// korrin's report, "extended" for a check that only korrin-check makes; and
// the include/exclude selection of codes.
#ifndef KORRIN_KORRIN_CHECK_CODES_H_
#define KORRIN_KORRIN_CHECK_CODES_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "report/codes.h"

namespace korrin {

struct known_code {
  const code_info* info = nullptr;
  const char* origin = nullptr;  // "report" or "extended"
  // For an extended code: where its rule is published and what it says.
  const char* reference = nullptr;
  const char* rule = nullptr;
};

// Every code, those of korrin's report first, each table in its own order.
// Built once; valid for the whole run.
const std::vector<known_code>& all_codes();

// The entry for code, or null.
const known_code* find_known_code(std::string_view code);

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
