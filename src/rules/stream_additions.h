// What korrin-check's extended checks of one stream add to its end record,
// besides the findings they report to a sink: fields after the stream's own,
// and its comments as the checks show them. Also the finding of a check and
// a printf into a string, shared by the checks.
#ifndef KORRIN_RULES_STREAM_ADDITIONS_H_
#define KORRIN_RULES_STREAM_ADDITIONS_H_

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "report/finding.h"
#include "rules/extended_codes.h"

namespace korrin {

// The fields' texts and lists point at constants, at the record's own bytes
// (a comment, its field name, a cut of either) or at what the members below
// keep. Those are made during a check (a picture's summary and digest, a
// matrix's size, the lists of every picture) but shown only when the record
// goes on after the checks, so they are owned here; deques, because their
// elements stay where they are as more are added. Valid while the additions
// and the record they were made from are.
struct stream_additions {
  std::vector<report_value> fields;  // in the order the checks add them
  // In place of the record's comments when has_comments is 1, in header
  // order: a cover picture as its summary, a long comment cut short (see
  // comment_display.h).
  int32_t has_comments = 0;
  std::vector<text_span> comments;
  std::deque<std::string> texts;
  std::deque<std::vector<int64_t>> integer_lists;
  std::deque<std::vector<text_span>> text_lists;
};

// Keeps text in the additions and returns its view. May throw
// std::bad_alloc, as the kept_* below may; the checks catch it.
text_span keep_text(stream_additions* added, std::string text);

// Values over what the additions keep, to add to fields.
report_value kept_text_value(stream_additions* added, const char* name, std::string text);
report_value kept_integer_list_value(stream_additions* added, const char* name,
                                     std::vector<int64_t> integers);
report_value kept_text_list_value(stream_additions* added, const char* name,
                                  std::vector<text_span> texts);

// A finding of code (its severity is the code's) about the stream, at
// offset: that of the page that ends the header it is about, or -1.
finding stream_check_finding(const stream_report& stream, extended_code code, int64_t offset);

// printf into a string. Keep the format a literal at the call site.
std::string text_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace korrin

#endif  // KORRIN_RULES_STREAM_ADDITIONS_H_
