// The bounded cursor: every read in its byte order, exactly to the end, and
// nothing changed by a read that does not fit.
#include "base/byte_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace korrin {
namespace {

TEST(ByteReader, ReadsLittleEndianAndAdvances) {
  const std::vector<unsigned char> data = {0x01, 0x02, 0x03, 0x04, 0xFE, 0xFF, 0x7A};
  byte_reader reader{.bytes = data.data(), .size = 7};
  uint32_t value32 = 0;
  ASSERT_EQ(read_le32(&reader, &value32), 1);
  EXPECT_EQ(value32, 0x04030201u);
  EXPECT_EQ(reader.position, 4);
  uint16_t value16 = 0;
  ASSERT_EQ(read_le16(&reader, &value16), 1);
  EXPECT_EQ(value16, 0xFFFEu);
  EXPECT_EQ(reader.position, 6);
  unsigned char last = 0;
  ASSERT_EQ(read_bytes(&reader, &last, 1), 1);
  EXPECT_EQ(last, 0x7A);
  EXPECT_EQ(reader.position, 7);
}

TEST(ByteReader, ReadPastTheEndChangesNothing) {
  const std::vector<unsigned char> data = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  // Three bytes left: a 32-bit read fails; one byte left: a 16-bit read fails.
  for (int32_t position : {2, 4, 5}) {
    SCOPED_TRACE(position);
    byte_reader reader{.bytes = data.data(), .size = 5, .position = position};
    uint32_t value32 = 0x12345678;
    EXPECT_EQ(read_le32(&reader, &value32), 0);
    EXPECT_EQ(value32, 0x12345678u);
    EXPECT_EQ(reader.position, position);
    if (position >= 4) {
      uint16_t value16 = 0x1234;
      EXPECT_EQ(read_le16(&reader, &value16), 0);
      EXPECT_EQ(value16, 0x1234u);
      EXPECT_EQ(reader.position, position);
    }
    unsigned char destination[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(read_bytes(&reader, destination, 5 - position + 1), 0);
    // Read through a volatile, so that an optimiser inlining read_bytes here
    // does not warn about a copy of this size that the bounds test refuses.
    volatile int32_t largest = INT32_MAX;
    EXPECT_EQ(read_bytes(&reader, destination, largest), 0);
    EXPECT_EQ(reader.position, position);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(destination[i], i + 1);
  }
}

TEST(ByteReader, ReadsExactlyToTheEnd) {
  const std::vector<unsigned char> data = {0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
  byte_reader reader{.bytes = data.data(), .size = 6, .position = 2};
  uint32_t value32 = 0;
  EXPECT_EQ(read_le32(&reader, &value32), 1);
  EXPECT_EQ(value32, 0x60504030u);
  EXPECT_EQ(reader.position, 6);

  byte_reader copy_reader{.bytes = data.data(), .size = 6};
  unsigned char destination[6] = {};
  EXPECT_EQ(read_bytes(&copy_reader, destination, 6), 1);
  EXPECT_EQ(copy_reader.position, 6);
  EXPECT_EQ(std::vector<unsigned char>(destination, destination + 6), data);
}

TEST(ByteReader, ZeroByteReadAlwaysSucceeds) {
  const std::vector<unsigned char> data = {0xAB};
  for (int32_t position : {0, 1}) {
    SCOPED_TRACE(position);
    byte_reader reader{.bytes = data.data(), .size = 1, .position = position};
    unsigned char destination = 0x5C;
    EXPECT_EQ(read_bytes(&reader, &destination, 0), 1);
    EXPECT_EQ(destination, 0x5C);
    EXPECT_EQ(reader.position, position);
  }
  byte_reader empty{};
  unsigned char destination = 0x5C;
  EXPECT_EQ(read_bytes(&empty, &destination, 0), 1);
  uint16_t value16 = 7;
  EXPECT_EQ(read_le16(&empty, &value16), 0);
  EXPECT_EQ(value16, 7);
}

TEST(ByteReader, ReadsBigEndianBytesAndViews) {
  std::vector<unsigned char> data = {0x01, 0x02, 0x03, 0x04, 0xA0, 0xB0, 0xC0};
  data.shrink_to_fit();
  byte_reader reader{.bytes = data.data(), .size = 7};
  uint32_t value32 = 0;
  ASSERT_EQ(read_be32(&reader, &value32), 1);
  EXPECT_EQ(value32, 0x01020304u);
  unsigned char byte = 0;
  ASSERT_EQ(read_u8(&reader, &byte), 1);
  EXPECT_EQ(byte, 0xA0);
  const unsigned char* view = nullptr;
  ASSERT_EQ(read_view(&reader, 2, &view), 1);
  EXPECT_EQ(view, data.data() + 5);
  EXPECT_EQ(reader.position, 7);
  // At the end: a view of no bytes still succeeds, one byte more does not.
  EXPECT_EQ(read_view(&reader, 0, &view), 1);
  EXPECT_EQ(view, data.data() + 7);
  EXPECT_EQ(read_u8(&reader, &byte), 0);
  EXPECT_EQ(byte, 0xA0);
}

// Every read that does not fit, at every position near the end, with the
// counts that would overflow a bounds test done in fewer bits.
TEST(ByteReader, EveryReadThatDoesNotFitChangesNothing) {
  std::vector<unsigned char> data(6, 0xEE);
  data.shrink_to_fit();
  for (int64_t position = 0; position <= 6; ++position) {
    SCOPED_TRACE(position);
    byte_reader reader{.bytes = data.data(), .size = 6, .position = position};
    const int64_t left = 6 - position;
    uint32_t value32 = 0x12345678;
    uint16_t value16 = 0x1234;
    unsigned char byte = 0x5C;
    const unsigned char* view = nullptr;
    EXPECT_EQ(read_be32(&reader, &value32), left >= 4 ? 1 : 0);
    EXPECT_EQ(value32, left >= 4 ? 0xEEEEEEEEu : 0x12345678u);
    reader.position = position;
    EXPECT_EQ(read_le16(&reader, &value16), left >= 2 ? 1 : 0);
    reader.position = position;
    EXPECT_EQ(read_u8(&reader, &byte), left >= 1 ? 1 : 0);
    reader.position = position;
    for (int64_t count : {left + 1, int64_t{-1}, int64_t{INT32_MAX} + 1, int64_t{INT64_MAX}}) {
      SCOPED_TRACE(count);
      EXPECT_EQ(read_view(&reader, count, &view), 0);
      EXPECT_EQ(view, nullptr);
      EXPECT_EQ(skip_bytes(&reader, count), 0);
      EXPECT_EQ(reader.position, position);
    }
    EXPECT_EQ(skip_bytes(&reader, left), 1);
    EXPECT_EQ(reader.position, 6);
  }
}

}  // namespace
}  // namespace korrin
