/*
 * Copies text into an output string, escaping what a markup form cannot hold. A byte below 0x80 is
 * looked up in the form's ASCII table. A higher one starts a sequence that utf8_sequence_at
 * measures, and which is then copied whole or written as hex escapes, one for each byte. The
 * result is added after what the string already holds.
 */
#include "korrin_check/markup_text.h"

#include "base/hex_digits.h"
#include "base/utf8.h"

namespace korrin {
namespace {

void append_hex(std::string* out, unsigned char b, std::string_view prefix) {
  out->append(prefix);
  out->push_back(upper_hex_digit(b >> 4));
  out->push_back(upper_hex_digit(b));
}

// The code point of a well-formed sequence of size bytes at at.
uint32_t code_point_of(const unsigned char* at, int32_t size) {
  switch (size) {
    case 2:
      // The bytes C3 A9 give 0x03 << 6 | 0x29, which is 0xE9.
      return ((at[0] & 0x1Fu) << 6) | (at[1] & 0x3Fu);
    case 3:
      return ((at[0] & 0x0Fu) << 12) | ((at[1] & 0x3Fu) << 6) | (at[2] & 0x3Fu);
    default:
      return ((at[0] & 0x07u) << 18) | ((at[1] & 0x3Fu) << 12) | ((at[2] & 0x3Fu) << 6) |
             (at[3] & 0x3Fu);
  }
}

}  // namespace

void append_markup(std::string* out, std::string_view text, const markup_rules& rules) {
  const auto* at = reinterpret_cast<const unsigned char*>(text.data());
  const auto size = static_cast<int64_t>(text.size());
  for (int64_t i = 0; i < size;) {
    const unsigned char b = at[i];
    if (b >= 0x80) {
      const utf8_sequence sequence = utf8_sequence_at(at + i, size - i);
      const bool shown =
          sequence.fault == utf8_well_formed &&
          (rules.shows == nullptr || rules.shows(code_point_of(at + i, sequence.size)));
      if (shown) {
        out->append(reinterpret_cast<const char*>(at + i), static_cast<size_t>(sequence.size));
      } else {
        for (int32_t k = 0; k < sequence.size; ++k) append_hex(out, at[i + k], rules.hex_prefix);
      }
      i += sequence.size;
      continue;
    }
    ++i;
    // b is below 0x80 here, so it stays inside the table of 128 entries.
    const char* replacement = rules.ascii[b];
    if (replacement == nullptr) {
      out->push_back(static_cast<char>(b));
    } else if (replacement == markup_hex) {
      append_hex(out, b, rules.hex_prefix);
    } else {
      out->append(replacement);
    }
  }
}

}  // namespace korrin
