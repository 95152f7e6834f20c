#include "rules/base64.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/picture_test_support.h"

namespace korrin {
namespace {

TEST(Base64DecodeStrict, ValidAndInvalidTexts) {
  struct base64_case {
    const char* text;
    int result;
    std::string decoded;  // for valid texts
    std::string reason;   // for invalid ones
  };
  const base64_case cases[] = {
      // RFC 4648 section 10 test vectors.
      {"", 1, "", ""},
      {"Zg==", 1, "f", ""},
      {"Zm8=", 1, "fo", ""},
      {"Zm9v", 1, "foo", ""},
      {"Zm9vYg==", 1, "foob", ""},
      {"Zm9vYmE=", 1, "fooba", ""},
      {"Zm9vYmFy", 1, "foobar", ""},
      {"+/+/", 1, "\xfb\xff\xbf", ""},
      {"Zm9", 0, "", "length 3 is not a multiple of 4"},
      {"Zm9vY", 0, "", "length 5 is not a multiple of 4"},
      {"Zg=", 0, "", "length 3 is not a multiple of 4"},
      {"Z===", 0, "", "3 padding characters, more than 2"},
      {"====", 0, "", "4 padding characters, more than 2"},
      {"Zg==Zg==", 0, "", "padding at offset 2 is followed by other characters"},
      {"Zm=v", 0, "", "padding at offset 2 is followed by other characters"},
      {"Zm9v\n", 0, "", "byte 0x0A at offset 4 is not a base64 character"},
      {"Zm 9v", 0, "", "byte 0x20 at offset 2 is not a base64 character"},
      {"Zm9-", 0, "", "byte 0x2D at offset 3 is not a base64 character"},  // URL-safe
      {"Zm9_", 0, "", "byte 0x5F at offset 3 is not a base64 character"},
      {"Zh==", 0, "", "the character at offset 1 has bits set beyond the last byte"},
      {"Zm9=", 0, "", "the character at offset 2 has bits set beyond the last byte"},
  };
  for (const base64_case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string text = c.text;
    std::vector<unsigned char> out = {1, 2, 3};
    std::string reason;
    EXPECT_EQ(base64_decode_strict(reinterpret_cast<const unsigned char*>(text.data()),
                                   static_cast<int64_t>(text.size()), &out, &reason),
              c.result);
    if (c.result == 1) {
      EXPECT_EQ(std::string(out.begin(), out.end()), c.decoded);
    } else {
      EXPECT_TRUE(out.empty());
      EXPECT_EQ(reason, c.reason);
    }
  }
}

TEST(Base64DecodeStrict, ByteOutsideAsciiIsNamed) {
  const unsigned char text[] = {'Z', 'm', 0xC3, 0xA9};
  std::vector<unsigned char> out;
  std::string reason;
  EXPECT_EQ(base64_decode_strict(text, 4, &out, &reason), 0);
  EXPECT_EQ(reason, "byte 0xC3 at offset 2 is not a base64 character");
}

TEST(Base64DecodeStrict, EveryByteValueRoundTrips) {
  std::vector<unsigned char> bytes;
  for (int i = 0; i < 256; ++i) bytes.push_back(static_cast<unsigned char>(i));
  for (size_t cut = 254; cut <= 256; ++cut) {
    SCOPED_TRACE(cut);
    const std::string text =
        testing::base64_of(std::vector<unsigned char>(bytes.begin(), bytes.begin() + cut));
    std::vector<unsigned char> out;
    std::string reason;
    ASSERT_EQ(base64_decode_strict(reinterpret_cast<const unsigned char*>(text.data()),
                                   static_cast<int64_t>(text.size()), &out, &reason),
              1);
    EXPECT_EQ(out, std::vector<unsigned char>(bytes.begin(), bytes.begin() + cut));
  }
}

}  // namespace
}  // namespace korrin
