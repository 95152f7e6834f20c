// JSON text for korrin-check's outputs, appended to a string: strings from
// arbitrary bytes, integers and reals. Every output is valid JSON and valid
// UTF-8 whatever bytes it is given.
#ifndef KORRIN_KORRIN_CHECK_JSON_H_
#define KORRIN_KORRIN_CHECK_JSON_H_

#include <cstdint>
#include <string>

#include "report/finding.h"

namespace korrin {

// 1 when the bytes are well-formed UTF-8 (shortest forms only, no
// surrogates, nothing above U+10FFFF), 0 otherwise.
int32_t text_is_utf8(text_span text);

// Appends the bytes as a quoted JSON string. Well-formed UTF-8 is copied as
// it stands; each maximal ill-formed part (the longest start of a valid
// sequence, or one byte) becomes U+FFFD, as Unicode recommends and as most
// decoders replace. '"', '\\' and every byte below 0x20 are escaped: \b \t
// \n \f \r by letter, the others as \u00XX; so are the C1 controls U+0080
// to U+009F (as \u0080 to \u009f) and the separators U+2028 and U+2029, so
// that a string never carries a character that a terminal obeys or that a
// reader of lines splits at (the value is the same). DEL is left as it is:
// terminals ignore it. Returns 1 when the bytes were well-formed UTF-8
// (nothing was replaced), else 0.
int32_t append_json_string(std::string* out, text_span text);
int32_t append_json_string(std::string* out, const char* text);

// Appends the bytes as a quoted string of lower-case hex digits, two a byte.
void append_json_hex(std::string* out, text_span text);

void append_json_integer(std::string* out, int64_t value);

// The shortest decimal form that reads back as the same double; null for an
// infinity or NaN, which JSON cannot hold.
void append_json_real(std::string* out, double value);

// A NUL-terminated string as a text_span (empty for null).
text_span span_of(const char* text);

}  // namespace korrin

#endif  // KORRIN_KORRIN_CHECK_JSON_H_
