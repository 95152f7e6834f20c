// text_size_bound must never fall short of what vsnprintf writes: a short
// bound only costs a second formatting, but the bound is what keeps a long
// comment's text from being formatted a byte at a time, and nothing else
// notices it going wrong. Every conversion of every message format is
// filled with the values that print longest (and a few that print
// shortest), one conversion at a time: the bound of a format is the sum of
// the bounds of its pieces.
#include "report/text_size_bound.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "robustness/report_vocabulary.h"

namespace korrin::testing {
namespace {

int64_t bound_of(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int64_t bound = text_size_bound(format, args);
  va_end(args);
  return bound;
}

// vsnprintf's length with its NUL.
int64_t printed_of(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  return length < 0 ? -1 : int64_t{length} + 1;
}

// One conversion: the text from its '%' to its letter, what it takes.
struct conversion {
  std::string text;
  int star_width = 0;
  int star_precision = 0;
  int longs = 0;
  char letter = 0;
};

// The conversions of format, in order; a stray '%' at the end is one with
// no letter.
std::vector<conversion> conversions_of(const std::string& format) {
  std::vector<conversion> found;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') continue;
    conversion c;
    size_t j = i + 1;
    while (j < format.size() && std::string("-+ #0").find(format[j]) != std::string::npos) ++j;
    if (j < format.size() && format[j] == '*') {
      c.star_width = 1;
      ++j;
    }
    while (j < format.size() && format[j] >= '0' && format[j] <= '9') ++j;
    if (j < format.size() && format[j] == '.') {
      ++j;
      if (j < format.size() && format[j] == '*') {
        c.star_precision = 1;
        ++j;
      }
      while (j < format.size() && format[j] >= '0' && format[j] <= '9') ++j;
    }
    while (j < format.size() && format[j] == 'l') {
      ++c.longs;
      ++j;
    }
    c.letter = j < format.size() ? format[j] : 0;
    c.text = format.substr(i, j + 1 - i);
    found.push_back(c);
    i = j;
  }
  return found;
}

const int ints[] = {0, -1, 7, INT_MIN, INT_MAX};
const long longs[] = {0, -1, LONG_MIN, LONG_MAX};
const long long long_longs[] = {0, LLONG_MIN, LLONG_MAX};
const double reals[] = {0.0,       -0.0,      0.5,      -0.5,    1.0 / 3,       123456.789,
                        9.9999e15, 1e300,     -DBL_MAX, DBL_MAX, DBL_MIN,       -DBL_TRUE_MIN,
                        INFINITY,  -INFINITY, NAN,      0.0005,  999999.9999995};
const int stars[] = {0, 1, 40, 300, -5};

// Checks one conversion with every value of its kind (and every star
// value where it takes them); returns the number of fills checked.
int check_conversion(const conversion& c) {
  SCOPED_TRACE(c.text);
  const std::string long_text(5000, 'x');
  const char* const texts[] = {"", "a", long_text.c_str()};
  const char* f = c.text.c_str();
  int checked = 0;
  // Each fill is bounded at least as long as it prints.
  auto expect = [&](int64_t bound, int64_t printed) {
    ASSERT_GE(printed, 1);
    EXPECT_GE(bound, printed);
    ++checked;
  };
  const int star_count = c.star_width + c.star_precision;
  for (const int star : stars) {
    if (star_count == 0 && star != stars[0]) break;
    switch (c.letter) {
      case '%':
        expect(bound_of(f), printed_of(f));
        break;
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o':
      case 'c':
        if (c.longs == 0) {
          for (const int v : ints) {
            if (c.letter == 'c' && (v < 0 || v > 255)) continue;
            if (star_count == 0) expect(bound_of(f, v), printed_of(f, v));
            if (star_count == 1) expect(bound_of(f, star, v), printed_of(f, star, v));
            if (star_count == 2) expect(bound_of(f, star, star, v), printed_of(f, star, star, v));
          }
        } else if (c.longs == 1) {
          for (const long v : longs) {
            if (star_count == 0) expect(bound_of(f, v), printed_of(f, v));
            if (star_count == 1) expect(bound_of(f, star, v), printed_of(f, star, v));
            if (star_count == 2) expect(bound_of(f, star, star, v), printed_of(f, star, star, v));
          }
        } else {
          for (const long long v : long_longs) {
            if (star_count == 0) expect(bound_of(f, v), printed_of(f, v));
            if (star_count == 1) expect(bound_of(f, star, v), printed_of(f, star, v));
            if (star_count == 2) expect(bound_of(f, star, star, v), printed_of(f, star, star, v));
          }
        }
        break;
      case 'f':
      case 'F':
      case 'e':
      case 'E':
      case 'g':
      case 'G':
        for (const double v : reals) {
          if (star_count == 0) expect(bound_of(f, v), printed_of(f, v));
          if (star_count == 1) expect(bound_of(f, star, v), printed_of(f, star, v));
          if (star_count == 2) expect(bound_of(f, star, star, v), printed_of(f, star, star, v));
        }
        break;
      case 's':
        for (const char* v : texts) {
          if (star_count == 0) expect(bound_of(f, v), printed_of(f, v));
          if (star_count == 1) expect(bound_of(f, star, v), printed_of(f, star, v));
          if (star_count == 2) expect(bound_of(f, star, star, v), printed_of(f, star, star, v));
        }
        break;
      default:
        ADD_FAILURE() << "a conversion the bound is not tested for";
        return checked;
    }
  }
  return checked;
}

TEST(TextSizeBound, NeverShortOfWhatEveryMessageFormatPrints) {
  int fills = 0;
  for (const std::string_view format : report_message_formats()) {
    const std::string whole(format);
    SCOPED_TRACE(whole);
    // The literal bytes count one each, with the NUL.
    int64_t literal = 1;
    for (size_t i = 0; i < whole.size(); ++i) {
      if (whole[i] == '%') {
        i = whole.find_first_of("diuxXocfFeEgGs%", i + 1);
        if (i == std::string::npos) break;
        continue;
      }
      ++literal;
    }
    if (conversions_of(whole).empty()) {
      EXPECT_GE(bound_of(whole.c_str()), printed_of(whole.c_str()));
      EXPECT_EQ(bound_of(whole.c_str()), literal);
    }
    for (const conversion& c : conversions_of(whole)) fills += check_conversion(c);
  }
  EXPECT_GT(fills, 100);
}

// Conversions that no message uses today, so that a message that starts
// using one is already covered.
TEST(TextSizeBound, NeverShortForEveryConversionItKnows) {
  const char* const formats[] = {"%d",   "%5i",   "%-12u", "%+x",  "%#X",   "%o",     "%c",
                                 "%lld", "%lu",   "%.30d", "%*d",  "%.*d",  "%*.*ld", "%f",
                                 "%.0f", "%.17f", "%*.*f", "%e",   "%.20E", "%g",     "%#G",
                                 "%s",   "%.3s",  "%*s",   "%.*s", "%-20s", "%%",     "%lf"};
  for (const char* format : formats) {
    for (const conversion& c : conversions_of(format)) check_conversion(c);
  }
}

TEST(TextSizeBound, UnknownConversionHasNoBound) {
  EXPECT_EQ(bound_of("%p", nullptr), -1);
  EXPECT_EQ(bound_of("abc %n"), -1);
}

}  // namespace
}  // namespace korrin::testing
