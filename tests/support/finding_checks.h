// Checks that hold for every finding of any scan, whatever the input: its
// code is an entry of korrin's code table, its text is one line
// end-terminated report, its place lies inside the input, and a finding
// about a page stands on the page's capture pattern. Header-only, so the
// fuzz programs use it over their own instrumented copy of the library.
#ifndef KORRIN_TESTS_SUPPORT_FINDING_CHECKS_H_
#define KORRIN_TESTS_SUPPORT_FINDING_CHECKS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "report/codes.h"
#include "report/finding.h"

namespace korrin::testing {

// Null when the finding keeps every rule over the size bytes at data, else
// the rule it breaks.
inline const char* finding_fault(const finding& found, const unsigned char* data, size_t size) {
  // The entry is the table's own row (its severity is then the table's).
  const code_info* code = found.code;
  if (code == nullptr || code->origin != origin_report || code->row < 0 ||
      code->row >= report_code_count || &report_codes[code->row] != code)
    return "code not in the table";
  if (found.text.size <= 0 || found.text.at[found.text.size - 1] != '\n')
    return "text without a line end";
  const int64_t end = static_cast<int64_t>(size);
  if (found.offset < 0 || found.offset > end) return "offset outside the input";
  if (found.length > end - found.offset) return "length past the end of the input";
  if (found.has_page) {
    if (found.length < 27) return "page finding shorter than a page header";
    if (std::memcmp(data + found.offset, "OggS", 4) != 0) return "page finding not on \"OggS\"";
  }
  return nullptr;
}

}  // namespace korrin::testing

#endif  // KORRIN_TESTS_SUPPORT_FINDING_CHECKS_H_
