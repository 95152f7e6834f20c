// Strict base64 (RFC 4648, section 4): the 64-character alphabet, a length
// that is a multiple of 4, "=" padding only at the end and no bits set in
// the last character beyond the bytes it encodes. Nothing else is accepted:
// no whitespace, no line breaks, no URL-safe alphabet.
#ifndef KORRIN_RULES_BASE64_H_
#define KORRIN_RULES_BASE64_H_

#include <cstdint>
#include <string>
#include <vector>

namespace korrin {

// Decodes text[0, size) into *out (replacing its contents). Returns 1 when
// the text is valid; 0 when it is not, with *reason set to a short English
// text that names the first fault and where it is; -1 when memory ran out.
// On 0 and -1 *out is left empty.
int32_t base64_decode_strict(const unsigned char* text, int64_t size,
                             std::vector<unsigned char>* out, std::string* reason);

}  // namespace korrin

#endif  // KORRIN_RULES_BASE64_H_
