/*
 * Encodes text, integers and reals as JSON tokens at the end of a string the caller owns, keeping
 * no state between calls. Separators and keys are left to the caller, such as json_writer.cc. Text
 * is encoded in one pass that copies unchanged runs whole and breaks a run only where something
 * must be escaped or replaced. The result of that pass tells json_text_member whether the raw
 * bytes must follow in hex.
 */
#include "korrin_check/json.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "base/hex_digits.h"
#include "base/utf8.h"

namespace korrin {

text_span span_of(const char* text) {
  if (text == nullptr) return text_span{};
  return text_span{reinterpret_cast<const unsigned char*>(text),
                   static_cast<int64_t>(std::strlen(text))};
}

int32_t text_is_utf8(text_span text) { return utf8_valid(text.at, text.size) ? 1 : 0; }

int32_t append_json_string(std::string* out, text_span text) {
  int32_t well_formed = 1;
  out->push_back('"');
  int64_t plain_from = 0;  // start of bytes not yet copied
  // Copies the pending run up to the given offset but leaves plain_from alone, so each branch that
  // flushes must then move plain_from past the bytes it replaced, or they would be written twice.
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
      // Each maximal ill-formed subpart becomes one U+FFFD.
      const utf8_sequence sequence = utf8_sequence_at(text.at + i, text.size - i);
      if (sequence.fault != utf8_well_formed) {
        flush(i);
        out->append("\xEF\xBF\xBD");
        well_formed = 0;
        plain_from = i + sequence.size;
      } else if (b == 0xC2 && text.at[i + 1] <= 0x9F) {
        // A C1 control (NEL, CSI), which a terminal obeys and some readers
        // take as a line end.
        flush(i);
        const unsigned char c1 = text.at[i + 1];
        const char escaped[6] = {
            '\\', 'u', '0', '0', lower_hex_digit(c1 >> 4), lower_hex_digit(c1)};
        out->append(escaped, sizeof escaped);
        plain_from = i + sequence.size;
      } else if (b == 0xE2 && text.at[i + 1] == 0x80 &&
                 (text.at[i + 2] == 0xA8 || text.at[i + 2] == 0xA9)) {
        // The line and paragraph separators, at which some readers split
        // lines (and which older JavaScript does not take in a string).
        flush(i);
        out->append(text.at[i + 2] == 0xA8 ? "\\u2028" : "\\u2029");
        plain_from = i + sequence.size;
      }
      // Other well-formed sequences reach this with plain_from unmoved and so stay in the pending
      // run.
      i += sequence.size;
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
  // Writes the run after the last escape, or the whole text when nothing was escaped.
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
  // The longest value, INT64_MIN, takes 20 characters. to_chars writes no NUL, so result.ptr marks
  // the end.
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out->append(digits, result.ptr);
}

void append_json_real(std::string* out, double value) {
  if (!std::isfinite(value)) {
    out->append("null");
    return;
  }
  // The shortest form of a finite double needs at most 24 characters, as in
  // -2.2250738585072014e-308, so the conversion cannot run out of room.
  char digits[32];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out->append(digits, result.ptr);
}

}  // namespace korrin
