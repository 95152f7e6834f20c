// Two's-complement arithmetic on signed 64-bit counts. Granule positions and
// lengths come from the file, so their sums may overflow; they wrap, as the
// hardware does, instead of being undefined.
#ifndef KORRIN_OPUS_WRAPPING_H_
#define KORRIN_OPUS_WRAPPING_H_

#include <cstdint>

namespace korrin {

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

#endif  // KORRIN_OPUS_WRAPPING_H_
