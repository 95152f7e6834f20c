#include "check/base64.h"

#include <new>

#include "check/extended_result.h"

namespace korrin {
namespace {

// The 6-bit value of an alphabet character, or -1.
int32_t sextet(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

int32_t base64_decode_strict(const unsigned char* text, int64_t size,
                             std::vector<unsigned char>* out, std::string* reason) {
  out->clear();
  if (size < 0 || (size > 0 && text == nullptr)) {
    *reason = "no text";
    return 0;
  }
  try {
    // The characters before any padding must all be in the alphabet; the
    // padding is a run of "=" that ends the text.
    int64_t data_end = size;
    for (int64_t i = 0; i < size; ++i) {
      if (text[i] == '=') {
        data_end = i;
        break;
      }
      if (sextet(text[i]) < 0) {
        *reason = text_printf("byte 0x%02X at offset %lld is not a base64 character", text[i],
                              static_cast<long long>(i));
        return 0;
      }
    }
    for (int64_t i = data_end; i < size; ++i) {
      if (text[i] != '=') {
        *reason = text_printf("padding at offset %lld is followed by other characters",
                              static_cast<long long>(data_end));
        return 0;
      }
    }
    if (size % 4 != 0) {
      *reason = text_printf("length %lld is not a multiple of 4", static_cast<long long>(size));
      return 0;
    }
    const int64_t padding = size - data_end;
    if (padding > 2) {
      *reason = text_printf("%lld padding characters, more than 2",
                            static_cast<long long>(padding));
      return 0;
    }
    out->reserve(static_cast<size_t>(size / 4 * 3));
    uint32_t bits = 0;
    int32_t held = 0;
    for (int64_t i = 0; i < data_end; ++i) {
      bits = (bits << 6) | static_cast<uint32_t>(sextet(text[i]));
      held += 6;
      if (held >= 8) {
        held -= 8;
        out->push_back(static_cast<unsigned char>((bits >> held) & 0xFF));
      }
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
