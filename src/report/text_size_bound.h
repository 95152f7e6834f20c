// An upper bound of the bytes a printf-style format fills, so that a long
// finding text is formatted once into a block of its size: vsnprintf into a
// block that turns out too small walks the rest of the text a byte at a
// time (185 us for a picture comment of 137 KB, against 2 us when it fits).
#ifndef KORRIN_REPORT_TEXT_SIZE_BOUND_H_
#define KORRIN_REPORT_TEXT_SIZE_BOUND_H_

#include <cstdarg>
#include <cstdint>

namespace korrin {

// At least the bytes vsnprintf writes for format filled with args, its
// terminating NUL included, for the conversions of korrin's messages: %d
// %i %u %x %X %o %c (with l or ll), %f %F %e %E %g %G, %s, %%, with flags,
// width and precision, * for either. Returns -1 for a conversion it does
// not know. args is read the way printf reads it and left at its end.
int64_t text_size_bound(const char* format, va_list args);

}  // namespace korrin

#endif  // KORRIN_REPORT_TEXT_SIZE_BOUND_H_
