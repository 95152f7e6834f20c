/*
 * Walks the format once, adding one byte for each literal character and a worst-case size for each
 * conversion. Flags, width, precision and length are parsed in printf's order, because every * and
 * every value has to be fetched from args in turn and with its own type.
 */
#include "report/text_size_bound.h"

#include <cmath>
#include <cstring>

namespace korrin {

int64_t text_size_bound(const char* format, va_list args) {
  int64_t bound = 1;  // the terminating NUL
  for (const char* p = format; *p != '\0'; ++p) {
    if (*p != '%') {
      ++bound;
      continue;
    }
    ++p;
    while (*p == '-' || *p == '+' || *p == ' ' || *p == '#' || *p == '0') ++p;
    int64_t width = 0;
    if (*p == '*') {
      width = va_arg(args, int);
      ++p;
    } else {
      for (; *p >= '0' && *p <= '9'; ++p) width = width * 10 + (*p - '0');
    }
    int64_t precision = -1;
    if (*p == '.') {
      ++p;
      precision = 0;
      if (*p == '*') {
        precision = va_arg(args, int);
        ++p;
      } else {
        for (; *p >= '0' && *p <= '9'; ++p) precision = precision * 10 + (*p - '0');
      }
    }
    // A negative * width means left-justified to its absolute value. A negative * precision stays
    // negative, which counts as omitted.
    if (width < 0) width = -width;
    int32_t longs = 0;
    for (; *p == 'l'; ++p) ++longs;
    int64_t item = 0;
    switch (*p) {
      case '%':
        item = 1;
        break;
      case 'd':
      case 'i':
      case 'u':
      case 'x':
      case 'X':
      case 'o':
      case 'c':
        if (longs == 0) {
          (void)va_arg(args, int);
        } else if (longs == 1) {
          (void)va_arg(args, long);
        } else {
          (void)va_arg(args, long long);
        }
        // A 64-bit value takes at most 22 octal digits, which leaves room for a sign or prefix.
        // Precision can add leading zeros, so %.30d counts 54.
        item = 24 + (precision > 0 ? precision : 0);
        break;
      case 'f':
      case 'F': {
        // The integer part has at most 0.302 decimal digits per binary
        // digit of the exponent, plus one.
        const double value = va_arg(args, double);
        // Zero, infinity and NaN have no usable exponent and take 0. For 1e6 the exponent is 19,
        // giving 19 * 302 / 1000 + 2 = 7 integer digits.
        const int exponent = std::isfinite(value) && value != 0 ? std::ilogb(value) : 0;
        item =
            (exponent > 0 ? exponent * 302 / 1000 + 2 : 1) + 3 + (precision >= 0 ? precision : 6);
        break;
      }
      case 'e':
      case 'E':
      case 'g':
      case 'G':
        (void)va_arg(args, double);
        item = 12 + (precision >= 0 ? precision : 6);
        break;
      case 's': {
        const char* text = va_arg(args, const char*);
        if (text == nullptr) {
          item = 6;  // "(null)"
        } else if (precision >= 0) {
          // With a precision the text need not end in NUL, so the scan stops after that many
          // bytes.
          item = static_cast<int64_t>(strnlen(text, static_cast<size_t>(precision)));
        } else {
          item = static_cast<int64_t>(std::strlen(text));
        }
        break;
      }
      default:
        // The argument's type is unknown here, so args cannot be stepped past it.
        return -1;
    }
    bound += item > width ? item : width;
    if (*p == '\0') break;
  }
  return bound;
}

}  // namespace korrin
