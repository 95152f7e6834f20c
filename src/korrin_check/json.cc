#include "korrin_check/json.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "base/hex_digits.h"

namespace korrin {
namespace {

// The length of the well-formed UTF-8 sequence at at (at most size bytes),
// or minus the length of its longest valid start (at least 1) when it is
// ill-formed. The second byte's range depends on the lead byte, so
// overlong forms, surrogates and values above U+10FFFF are refused as early
// as the byte that makes them so.
int64_t utf8_sequence(const unsigned char* at, int64_t size) {
  const unsigned char lead = at[0];
  if (lead < 0x80) return 1;
  int64_t length = 0;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return -1;
  }
  for (int64_t i = 1; i < length; ++i) {
    if (i >= size) return -i;
    const unsigned char b = at[i];
    if (i == 1 ? (b < low || b > high) : (b < 0x80 || b > 0xBF)) return -i;
  }
  return length;
}

}  // namespace

text_span span_of(const char* text) {
  if (text == nullptr) return text_span{};
  return text_span{reinterpret_cast<const unsigned char*>(text),
                   static_cast<int64_t>(std::strlen(text))};
}

int32_t text_is_utf8(text_span text) {
  for (int64_t i = 0; i < text.size;) {
    if (text.at[i] < 0x80) {
      ++i;
      continue;
    }
    const int64_t n = utf8_sequence(text.at + i, text.size - i);
    if (n < 0) return 0;
    i += n;
  }
  return 1;
}

int32_t append_json_string(std::string* out, text_span text) {
  int32_t well_formed = 1;
  out->push_back('"');
  int64_t plain_from = 0;  // start of bytes not yet copied
  auto flush = [&](int64_t to) {
    out->append(reinterpret_cast<const char*>(text.at + plain_from),
                static_cast<size_t>(to - plain_from));
  };
  for (int64_t i = 0; i < text.size;) {
    const unsigned char b = text.at[i];
    if (b >= 0x20 && b < 0x80 && b != '"' && b != '\\') {
      ++i;
      continue;
    }
    if (b >= 0x80) {
      const int64_t n = utf8_sequence(text.at + i, text.size - i);
      if (n > 0) {
        i += n;
        continue;
      }
      flush(i);
      out->append("\xEF\xBF\xBD");
      well_formed = 0;
      i += -n;
      plain_from = i;
      continue;
    }
    flush(i);
    switch (b) {
      case '"':
        out->append("\\\"");
        break;
      case '\\':
        out->append("\\\\");
        break;
      case '\b':
        out->append("\\b");
        break;
      case '\t':
        out->append("\\t");
        break;
      case '\n':
        out->append("\\n");
        break;
      case '\f':
        out->append("\\f");
        break;
      case '\r':
        out->append("\\r");
        break;
      default: {
        const char escaped[6] = {'\\', 'u', '0', '0', lower_hex_digit(b >> 4), lower_hex_digit(b)};
        out->append(escaped, sizeof escaped);
      }
    }
    ++i;
    plain_from = i;
  }
  flush(text.size);
  out->push_back('"');
  return well_formed;
}

int32_t append_json_string(std::string* out, const char* text) {
  return append_json_string(out, span_of(text));
}

void append_json_hex(std::string* out, text_span text) {
  out->push_back('"');
  for (int64_t i = 0; i < text.size; ++i) {
    out->push_back(lower_hex_digit(text.at[i] >> 4));
    out->push_back(lower_hex_digit(text.at[i]));
  }
  out->push_back('"');
}

void append_json_integer(std::string* out, int64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out->append(digits, result.ptr);
}

void append_json_real(std::string* out, double value) {
  if (!std::isfinite(value)) {
    out->append("null");
    return;
  }
  char digits[32];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out->append(digits, result.ptr);
}

}  // namespace korrin
