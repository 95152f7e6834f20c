// The hex digit table, held against the C library's own %X and %x.
#include "base/hex_digits.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace korrin {
namespace {

TEST(HexDigits, EveryByteAgreesWithPrintf) {
  for (uint32_t b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    char upper[3];
    char lower[3];
    std::snprintf(upper, sizeof upper, "%02X", b);
    std::snprintf(lower, sizeof lower, "%02x", b);
    EXPECT_EQ(upper_hex_digit(b >> 4), upper[0]);
    EXPECT_EQ(upper_hex_digit(b), upper[1]);
    EXPECT_EQ(lower_hex_digit(b >> 4), lower[0]);
    EXPECT_EQ(lower_hex_digit(b), lower[1]);
  }
}

// Only the low four bits count, whatever lies above them.
TEST(HexDigits, HigherBitsAreIgnored) {
  EXPECT_EQ(upper_hex_digit(0xFFFFFFFAu), 'A');
  EXPECT_EQ(lower_hex_digit(0x1230u), '0');
  EXPECT_EQ(lower_hex_digit(0x8000000Fu), 'f');
}

}  // namespace
}  // namespace korrin
