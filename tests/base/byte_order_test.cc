// Loads in a stated byte order, held against the host's own load of the
// same bytes (memcpy), turned around where the host's order differs.
#include "base/byte_order.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <vector>

namespace korrin {
namespace {

template <typename T>
T host_load(const unsigned char* p) {
  T value;
  std::memcpy(&value, p, sizeof value);
  return value;
}

uint16_t swapped(uint16_t v) { return __builtin_bswap16(v); }
uint32_t swapped(uint32_t v) { return __builtin_bswap32(v); }
uint64_t swapped(uint64_t v) { return __builtin_bswap64(v); }

template <typename T>
T little_endian_oracle(const unsigned char* p) {
  const T v = host_load<T>(p);
  return std::endian::native == std::endian::little ? v : swapped(v);
}

template <typename T>
T big_endian_oracle(const unsigned char* p) {
  const T v = host_load<T>(p);
  return std::endian::native == std::endian::big ? v : swapped(v);
}

TEST(ByteOrder, KnownAnswers) {
  const unsigned char bytes[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
  EXPECT_EQ(load_le16(bytes), 0x0201u);
  EXPECT_EQ(load_le32(bytes), 0x04030201u);
  EXPECT_EQ(load_le64(bytes), 0x8807060504030201u);
  EXPECT_EQ(load_be32(bytes), 0x01020304u);
  EXPECT_EQ(load_be64(bytes), 0x0102030405060788u);
  // The top byte set: no sign reaches the other bits.
  EXPECT_EQ(load_le16(bytes + 6), 0x8807u);
  EXPECT_EQ(load_le32(bytes + 4), 0x88070605u);
  EXPECT_EQ(load_be32(bytes + 4), 0x05060788u);
}

// Every offset of a buffer of distinct bytes, so each byte's place in the
// value is checked and no load depends on alignment. The buffer is exactly
// sized, so a load that reads one byte too far shows under the sanitizer.
TEST(ByteOrder, AgreeWithTheHostAtEveryOffset) {
  std::vector<unsigned char> bytes(40);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(0x91 + 37 * i);
  bytes.shrink_to_fit();
  const unsigned char* p = bytes.data();
  for (size_t at = 0; at + 2 <= bytes.size(); ++at) {
    SCOPED_TRACE(at);
    EXPECT_EQ(load_le16(p + at), little_endian_oracle<uint16_t>(p + at));
    if (at + 4 > bytes.size()) continue;
    EXPECT_EQ(load_le32(p + at), little_endian_oracle<uint32_t>(p + at));
    EXPECT_EQ(load_be32(p + at), big_endian_oracle<uint32_t>(p + at));
    if (at + 8 > bytes.size()) continue;
    EXPECT_EQ(load_le64(p + at), little_endian_oracle<uint64_t>(p + at));
    EXPECT_EQ(load_be64(p + at), big_endian_oracle<uint64_t>(p + at));
  }
}

}  // namespace
}  // namespace korrin
