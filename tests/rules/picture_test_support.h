// Picture blocks and METADATA_BLOCK_PICTURE comments built field by field,
// with every length given by default from the contents.
#ifndef KORRIN_TESTS_RULES_PICTURE_TEST_SUPPORT_H_
#define KORRIN_TESTS_RULES_PICTURE_TEST_SUPPORT_H_

#include <cstdint>
#include <string>
#include <vector>

namespace korrin::testing {

// Builds the input of the picture tests: a picture_fields is turned into the bytes of a block, and
// those bytes into base64 text behind a field name. A length left at this marker is replaced by
// the true size of its contents, while other values are written as given, even when they are
// wrong. The marker itself therefore cannot be used as a forged length, but 0xFFFFFFFF can.
inline constexpr uint32_t from_contents = 0xFFFFFFFEu;

struct picture_fields {
  uint32_t type = 3;
  std::string mime = "image/png";
  uint32_t mime_size = from_contents;
  std::string description = "";
  uint32_t description_size = from_contents;
  uint32_t width = 640;
  uint32_t height = 480;
  uint32_t depth = 24;
  uint32_t colors = 0;
  std::vector<unsigned char> data = std::vector<unsigned char>(10, 0xAB);
  uint32_t data_size = from_contents;
  // Not counted in the data length, and not to be negative, as it is cast to size_t.
  int trailing = 0;  // bytes after the data
};

inline void put_be32(std::vector<unsigned char>* b, uint32_t v) {
  // The highest byte goes first: 640 is 0x280 and becomes 00 00 02 80. The shift must be signed,
  // since the loop ends when it falls to -8.
  for (int shift = 24; shift >= 0; shift -= 8) b->push_back(static_cast<unsigned char>(v >> shift));
}

inline std::vector<unsigned char> picture_bytes(const picture_fields& p) {
  auto size_or = [](uint32_t given, size_t actual) {
    return given == from_contents ? static_cast<uint32_t>(actual) : given;
  };
  std::vector<unsigned char> b;
  put_be32(&b, p.type);
  put_be32(&b, size_or(p.mime_size, p.mime.size()));
  b.insert(b.end(), p.mime.begin(), p.mime.end());
  put_be32(&b, size_or(p.description_size, p.description.size()));
  b.insert(b.end(), p.description.begin(), p.description.end());
  put_be32(&b, p.width);
  put_be32(&b, p.height);
  put_be32(&b, p.depth);
  put_be32(&b, p.colors);
  put_be32(&b, size_or(p.data_size, p.data.size()));
  b.insert(b.end(), p.data.begin(), p.data.end());
  b.insert(b.end(), static_cast<size_t>(p.trailing), 0);
  return b;
}

inline std::string base64_of(const std::vector<unsigned char>& bytes) {
  static constexpr char alphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    // Up to three bytes fill 24 bits from the top, and absent ones leave zeros. A last lone byte
    // 0xAB gives the six-bit values 42 and 48 and then two pads: "qw==".
    uint32_t v = static_cast<uint32_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= bytes[i + 2];
    text += alphabet[(v >> 18) & 63];
    text += alphabet[(v >> 12) & 63];
    text += i + 1 < bytes.size() ? alphabet[(v >> 6) & 63] : '=';
    text += i + 2 < bytes.size() ? alphabet[v & 63] : '=';
  }
  return text;
}

inline std::string picture_comment(const picture_fields& p,
                                   const std::string& field = "METADATA_BLOCK_PICTURE") {
  return field + "=" + base64_of(picture_bytes(p));
}

}  // namespace korrin::testing

#endif  // KORRIN_TESTS_RULES_PICTURE_TEST_SUPPORT_H_
