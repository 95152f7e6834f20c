// SHA-256 of a byte range as 64 lower-case hex digits, so duplicate
// pictures can be found by comparing one field.
#ifndef KORRIN_RULES_SHA256_H_
#define KORRIN_RULES_SHA256_H_

#include <cstdint>
#include <string>

namespace korrin {

// The digest of at[0, size) in hex. A null or empty range is hashed as no
// bytes.
std::string sha256_hex(const unsigned char* at, int64_t size);

}  // namespace korrin

#endif  // KORRIN_RULES_SHA256_H_
