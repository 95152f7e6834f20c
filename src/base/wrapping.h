// Two's-complement arithmetic on signed counts taken from a file. Sequence
// numbers wrap at 2^32 by definition; granule positions and lengths come
// from the file, so their sums may overflow. Each operation is done as
// unsigned and converted back (modular in C++20), so it wraps as the
// hardware does instead of being undefined.
#ifndef KORRIN_BASE_WRAPPING_H_
#define KORRIN_BASE_WRAPPING_H_

#include <cstdint>

namespace korrin {

inline int32_t wrapping_add(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

inline int32_t wrapping_sub(int32_t a, int32_t b) {
  return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}

inline int64_t wrapping_add(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

inline int64_t wrapping_sub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

inline int64_t wrapping_mul(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}

}  // namespace korrin

#endif  // KORRIN_BASE_WRAPPING_H_
