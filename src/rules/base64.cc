#include "rules/base64.h"

#include <cstdint>
#include <new>

#include "rules/stream_additions.h"

namespace korrin {
namespace {

// The 6-bit value of each byte, or -1 for a byte outside the alphabet.
constexpr auto sextets = [] {
  struct table {
    int8_t value[256];
  } t{};
  for (int i = 0; i < 256; ++i) t.value[i] = -1;
  const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (int i = 0; i < 64; ++i)
    t.value[static_cast<unsigned char>(alphabet[i])] = static_cast<int8_t>(i);
  return t;
}();

}  // namespace

int32_t base64_decode_strict(const unsigned char* text, int64_t size,
                             std::vector<unsigned char>* out, std::string* reason) {
  out->clear();
  if (size < 0 || (size > 0 && text == nullptr)) {
    *reason = "no text";
    return 0;
  }
  try {
    // One pass decodes the characters before any padding, stopping at the
    // first byte outside the alphabet; the checks of the padding and the
    // length follow, so the first fault in the text is the one named.
    out->resize(static_cast<size_t>(size / 4 * 3 + 3));
    unsigned char* to = out->data();
    uint32_t bits = 0;
    int32_t held = 0;
    int64_t data_end = 0;
    // Whole quanta of four alphabet characters go three bytes at a time;
    // the first quantum holding anything else is taken a byte at a time.
    for (; data_end + 4 <= size; data_end += 4) {
      const int32_t a = sextets.value[text[data_end]];
      const int32_t b = sextets.value[text[data_end + 1]];
      const int32_t c = sextets.value[text[data_end + 2]];
      const int32_t d = sextets.value[text[data_end + 3]];
      if ((a | b | c | d) < 0) break;
      const uint32_t v = static_cast<uint32_t>(a) << 18 | static_cast<uint32_t>(b) << 12 |
                         static_cast<uint32_t>(c) << 6 | static_cast<uint32_t>(d);
      to[0] = static_cast<unsigned char>(v >> 16);
      to[1] = static_cast<unsigned char>(v >> 8);
      to[2] = static_cast<unsigned char>(v);
      to += 3;
    }
    for (; data_end < size; ++data_end) {
      const unsigned char c = text[data_end];
      const int32_t v = sextets.value[c];
      if (v < 0) {
        if (c == '=') break;
        out->clear();
        *reason = text_printf("byte 0x%02X at offset %lld is not a base64 character", c,
                              static_cast<long long>(data_end));
        return 0;
      }
      bits = (bits << 6) | static_cast<uint32_t>(v);
      held += 6;
      if (held >= 8) {
        held -= 8;
        *to++ = static_cast<unsigned char>((bits >> held) & 0xFF);
      }
    }
    out->resize(static_cast<size_t>(to - out->data()));
    for (int64_t i = data_end; i < size; ++i) {
      if (text[i] != '=') {
        out->clear();
        *reason = text_printf("padding at offset %lld is followed by other characters",
                              static_cast<long long>(data_end));
        return 0;
      }
    }
    if (size % 4 != 0) {
      out->clear();
      *reason = text_printf("length %lld is not a multiple of 4", static_cast<long long>(size));
      return 0;
    }
    const int64_t padding = size - data_end;
    if (padding > 2) {
      out->clear();
      *reason =
          text_printf("%lld padding characters, more than 2", static_cast<long long>(padding));
      return 0;
    }
    // With padding, the last character carries 2 or 4 bits that encode
    // nothing; a canonical encoder leaves them zero.
    if ((bits & ((1u << held) - 1)) != 0) {
      out->clear();
      *reason = text_printf("the character at offset %lld has bits set beyond the last byte",
                            static_cast<long long>(data_end - 1));
      return 0;
    }
  } catch (const std::bad_alloc&) {
    out->clear();
    out->shrink_to_fit();
    return -1;
  }
  return 1;
}

}  // namespace korrin
