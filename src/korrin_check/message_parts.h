// What the forms of CI services and spreadsheets (github, gitlab, junit,
// csv) share: a finding's message as people read it, and the rule that a
// record is appended to an input's output whole or not at all.
#ifndef KORRIN_KORRIN_CHECK_MESSAGE_PARTS_H_
#define KORRIN_KORRIN_CHECK_MESSAGE_PARTS_H_

#include <cstdint>
#include <new>
#include <string>
#include <string_view>

#include "report/finding.h"

namespace korrin {

// The message without its leading blanks, its "WARNING: " or "ERROR: "
// lead-in (a form that names the severity says it) and its final line end.
// A line end inside it stays.
text_span bare_message(text_span text);

inline std::string_view view_of(text_span text) {
  return std::string_view(reinterpret_cast<const char*>(text.at), static_cast<size_t>(text.size));
}

// Builds one record with build(&record) and appends it to *out. Returns 1;
// or 0 when memory ran out on the way, and then nothing of the record is
// in *out: a record is never left half written.
template <typename Build>
int32_t append_record(std::string* out, Build&& build) {
  try {
    std::string record;
    build(&record);
    out->append(record);  // whole, or not at all when it throws
    return 1;
  } catch (const std::bad_alloc&) {
    return 0;
  }
}

}  // namespace korrin

#endif  // KORRIN_KORRIN_CHECK_MESSAGE_PARTS_H_
