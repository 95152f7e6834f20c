// Every code's page: what it means, the rule it holds a file to, what
// players and libraries do with such a file, its usual causes, whether
// korrin-fix repairs it, and its exact message texts. One table, in the
// order of all_codes, is the only source of --explain, of the SARIF rules'
// help and of the pages' lines in the manual; a code without a page does
// not compile.
#ifndef KORRIN_KORRIN_CHECK_CODE_PAGES_H_
#define KORRIN_KORRIN_CHECK_CODE_PAGES_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "report/codes.h"

namespace korrin {

// Whether korrin-fix repairs a finding of the code.
inline constexpr int32_t repair_not_needed = 0;  // a note, not a fault
inline constexpr int32_t repair_no = 1;
inline constexpr int32_t repair_yes = 2;
inline constexpr int32_t repair_partly = 3;  // some causes, or with an option

// "not needed", "no", "yes" or "partly"; a value out of range gives "no".
const char* repair_word(int32_t repair);

struct code_page {
  const char* code = nullptr;  // the code's name, as in all_codes
  // Where the rule is published and what it says. Null for the extended
  // checks' and korrin-check's own codes, whose code_info holds it.
  const char* rule = nullptr;
  const char* players = nullptr;  // what players and libraries do with such a file
  const char* causes = nullptr;   // the usual causes
  int32_t repair = repair_no;
  const char* repair_note = nullptr;  // what korrin-fix does, or why it cannot
  // The message formats as written at the call sites (printf conversions,
  // "\n" line ends): at least one, the second null when there is one.
  const char* messages[2] = {nullptr, nullptr};
  // The message the forms read by people (gcc, SARIF) show in place of
  // korrin's text, or null when they show korrin's (people_text.h).
  const char* people_message = nullptr;
  // A message korrin-check writes of its own for the code, or null.
  const char* check_message = nullptr;
};

// The message of a shortage that korrin-check's own checks or forms met,
// at the input's end (file.out_of_memory).
inline constexpr char out_of_memory_while_checking[] =
    "ERROR: Out of memory while checking \"%s\"; its findings are incomplete.\n";

// Every page, in the order of all_codes.
std::span<const code_page> code_pages();

// The page of the code called name, or null.
const code_page* find_code_page(std::string_view name);

// The entry of all_codes called name, or null.
const code_info* find_code(std::string_view name);

// A message format as the page shows it: each conversion a placeholder
// (<n> a whole number, <hex> one in hex, <x> a real, <text> a text), "%%"
// a percent sign, a tab "<tab>", without the final line end; a format of
// several lines keeps its inner line ends.
std::string shown_format(std::string_view format);

// The page of code as --explain writes it: plain text, lines of at most
// 79 columns, ending in a line end.
std::string code_page_text(const code_info& code, const code_page& page);

// The same page in Markdown (GitHub's), for SARIF's help.markdown.
std::string code_page_markdown(const code_info& code, const code_page& page);

}  // namespace korrin

#endif  // KORRIN_KORRIN_CHECK_CODE_PAGES_H_
