// Small helpers over one user comment ("NAME=value"): its field name, its
// value and a comparison of field names that ignores ASCII case, as the
// comment format wants.
#ifndef KORRIN_RULES_COMMENT_FIELD_H_
#define KORRIN_RULES_COMMENT_FIELD_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "report/finding.h"

namespace korrin {

// The bytes of a comment before its first "=" (name) and after it (value).
// Returns 1 when the comment has an "=", 0 otherwise (name and value are
// then left empty).
int32_t split_comment(const text_span& comment, text_span* name, text_span* value);

// Whether name equals expected without regard to ASCII case; expected is
// upper case.
bool field_name_is(const text_span& name, std::string_view expected);

// The bytes of span as a string.
std::string span_text(const text_span& span);

// The bytes of a NUL-terminated string (a constant, say), without its NUL.
text_span span_of_string(const char* text);

// At most limit bytes from the start of span, ending on a UTF-8 character
// boundary when the cut would fall inside a well-formed sequence, so a cut
// text stays valid UTF-8 where the whole was: span_prefix_size gives how
// many (0 for a null or empty span, or a limit below 1), span_prefix them.
int64_t span_prefix_size(const text_span& span, int64_t limit);
std::string span_prefix(const text_span& span, int64_t limit);

}  // namespace korrin

#endif  // KORRIN_RULES_COMMENT_FIELD_H_
