// Hexadecimal digits: the one table that hex dumps, escapes, percent-encoding
// and digests read, upper case then lower case.
#ifndef KORRIN_BASE_HEX_DIGITS_H_
#define KORRIN_BASE_HEX_DIGITS_H_

#include <cstdint>

namespace korrin {

inline constexpr char hex_digit_table[] = "0123456789ABCDEF0123456789abcdef";

// The digit of the low four bits of value, upper or lower case; a byte b is
// written as the digit of b >> 4 followed by the digit of b.
constexpr char upper_hex_digit(uint32_t value) { return hex_digit_table[value & 0x0F]; }
constexpr char lower_hex_digit(uint32_t value) { return hex_digit_table[16 + (value & 0x0F)]; }

}  // namespace korrin

#endif  // KORRIN_BASE_HEX_DIGITS_H_
