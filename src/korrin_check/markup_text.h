// Text escaped for a markup form (JUnit's XML, the HTML page, a Markdown
// table cell of GitHub's summary): one walk over the bytes, with each form's
// rules as data. Every byte that is not shown as it is comes out as a hex
// escape of the form's kind, so nothing of the text is lost and nothing in
// it can open or close markup.
#ifndef KORRIN_KORRIN_CHECK_MARKUP_TEXT_H_
#define KORRIN_KORRIN_CHECK_MARKUP_TEXT_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace korrin {

// In a table of replacements: the byte is written as a hex escape. Told
// apart by its address, which an inline array has one of in the program (a
// string literal may have a copy in each file).
inline constexpr char markup_hex[1] = {'\0'};

struct markup_rules {
  // What each ASCII byte becomes: null for itself, markup_hex for a hex
  // escape, else the text to write in its place.
  std::array<const char*, 128> ascii{};
  // Whether a well-formed sequence of two to four bytes (its code point) is
  // shown as it is; its bytes are hex escapes otherwise. Ill-formed bytes
  // are always hex escapes.
  bool (*shows)(uint32_t code_point) = nullptr;
  // Written before the two hex digits of an escaped byte.
  std::string_view hex_prefix = "\\x";
};

// The rules every markup form starts from: & < > as entities, C0 controls
// and DEL as hex escapes, every well-formed character shown.
constexpr markup_rules markup_base_rules() {
  markup_rules rules;
  for (int32_t b = 0; b < 0x20; ++b) rules.ascii[static_cast<size_t>(b)] = markup_hex;
  rules.ascii[0x7F] = markup_hex;
  rules.ascii['&'] = "&amp;";
  rules.ascii['<'] = "&lt;";
  rules.ascii['>'] = "&gt;";
  return rules;
}

// Appends text to out as rules say.
void append_markup(std::string* out, std::string_view text, const markup_rules& rules);

}  // namespace korrin

#endif  // KORRIN_KORRIN_CHECK_MARKUP_TEXT_H_
