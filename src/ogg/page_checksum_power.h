// Powers of x modulo the checksum polynomial, at compile time, for the
// constants of the folding checksum forms.
#ifndef KORRIN_OGG_PAGE_CHECKSUM_POWER_H_
#define KORRIN_OGG_PAGE_CHECKSUM_POWER_H_

#include <cstddef>
#include <cstdint>

namespace korrin {

// x^k mod P, P = x^32 + 0x04C11DB7, one multiplication by x at a time.
constexpr uint64_t x_power_mod(size_t k) {
  uint64_t r = 1;
  for (size_t i = 0; i < k; ++i) {
    r <<= 1;
    if (r & (uint64_t{1} << 32)) r ^= 0x104C11DB7u;
  }
  return r;
}

}  // namespace korrin

#endif  // KORRIN_OGG_PAGE_CHECKSUM_POWER_H_
