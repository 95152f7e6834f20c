// JSON strings from arbitrary bytes: escapes, and ill-formed UTF-8 replaced
// part by part with U+FFFD.
#include "korrin_check/json.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace korrin {
namespace {

std::string json_of(const std::string& bytes) {
  std::string out;
  // The length is passed on its own, so a zero byte inside the string is data and does not end it.
  append_json_string(&out, text_span{reinterpret_cast<const unsigned char*>(bytes.data()),
                                     static_cast<int64_t>(bytes.size())});
  return out;
}

// The check is called apart from the encoder, so that the two can be held to the same inputs.
int32_t utf8(const std::string& bytes) {
  return text_is_utf8(text_span{reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int64_t>(bytes.size())});
}

TEST(CheckJson, StringsEscapeAndReplace) {
  const std::string r = "\xEF\xBF\xBD";  // U+FFFD
  // valid speaks of the input, not of the output: a text that needs escapes is still 1. The number
  // of r in out is the number of rejected parts. F0 9F 8E before "A" is the start of a possible
  // sequence and gives one; in E0 80 80 the second byte can't follow E0, so each of the three
  // bytes gives its own.
  const struct {
    const char* name;
    // Some literals are split because \x takes every hex digit that follows: "\xA8" and "b" in one
    // literal would be read as a single escape. The input with a zero byte gives its length, 4, or
    // it would end at the zero.
    std::string in;
    std::string out;
    int32_t valid;
  } cases[] = {
      {"plain", "abc", "\"abc\"", 1},
      {"empty", "", "\"\"", 1},
      {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\"", 1},
      {"named controls", "\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\"", 1},
      {"other controls", std::string("\x01\x1f\0z", 4), "\"\\u0001\\u001f\\u0000z\"", 1},
      {"DEL stays", "\x7f", "\"\x7f\"", 1},
      // A terminal obeys them; some readers split lines at NEL and the
      // separators.
      {"C1 controls", "\xC2\x80\xC2\x85\xC2\x9B\xC2\x9F", "\"\\u0080\\u0085\\u009b\\u009f\"", 1},
      {"line and paragraph separators",
       "a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       "\"a\\u2028b\\u2029\"", 1},
      {"their neighbours kept", "\xC2\xA0\xE2\x80\xA7\xE2\x80\xAA",
       "\"\xC2\xA0\xE2\x80\xA7\xE2\x80\xAA\"", 1},
      {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5",
       "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xB5\"", 1},
      {"lone continuation", "a\x80z", "\"a" + r + "z\"", 0},
      {"overlong two bytes", "\xC0\x80", "\"" + r + r + "\"", 0},
      {"overlong three bytes", "\xE0\x80\x80", "\"" + r + r + r + "\"", 0},
      {"surrogate", "\xED\xA0\x80", "\"" + r + r + r + "\"", 0},
      {"above U+10FFFF", "\xF4\x90\x80\x80", "\"" + r + r + r + r + "\"", 0},
      {"cut short, then ASCII",
       "\xF0\x9F\x8E"
       "A",
       "\"" + r + "A\"", 0},
      {"cut short at the end", "x\xE2\x82", "\"x" + r + "\"", 0},
      {"never a lead byte", "\xFF\xFE", "\"" + r + r + "\"", 0},
      {"valid after invalid", "\xC3(\xC3\xA9", "\"" + r + "(\xC3\xA9\"", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(json_of(c.in), c.out);
    EXPECT_EQ(utf8(c.in), c.valid);
  }
}

TEST(CheckJson, HexAndNumbers) {
  std::string out;
  // The leading zero byte must come out as "00", and 0xAB shows that the digits are lower case and
  // in byte order.
  const unsigned char raw[] = {0x00, 0xAB, 0x7F};
  append_json_hex(&out, text_span{raw, 3});
  EXPECT_EQ(out, "\"00ab7f\"");
  // Reals are written in a short form that drops an empty fraction, so 5.0 gives 5. JSON has no
  // infinity and no NaN, so these become null.
  const struct {
    double value;
    const char* text;
  } reals[] = {
      {0.1, "0.1"},
      {5.0, "5"},
      {-2.5, "-2.5"},
      {1e300, "1e+300"},
      {6.7335, "6.7335"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
      {std::nan(""), "null"},
  };
  for (const auto& c : reals) {
    std::string s;
    append_json_real(&s, c.value);
    EXPECT_EQ(s, c.text);
  }
  std::string i;
  // The magnitude of INT64_MIN does not fit in int64_t, so a writer that negated the value first
  // would overflow.
  append_json_integer(&i, INT64_MIN);
  EXPECT_EQ(i, "-9223372036854775808");
}

}  // namespace
}  // namespace korrin
