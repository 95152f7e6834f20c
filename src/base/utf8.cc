#include "base/utf8.h"

#include <bit>
#include <cstring>

namespace korrin {
namespace {

// How many bytes from at lie below 0x80 before the first that does not,
// read eight at a time while at least eight are left; the last bytes that
// do not fill eight are not read, and are left to the caller. Each such
// byte is a whole sequence, and most texts (a picture's base64 among them)
// are mostly or wholly such bytes, or short runs of them between letters
// of more than one byte.
int64_t ascii_run(const unsigned char* at, int64_t size) {
  int64_t run = 0;
  while (size - run >= 8) {
    uint64_t eight;
    std::memcpy(&eight, at + run, sizeof eight);
    const uint64_t high_bits = eight & 0x8080808080808080u;
    if (high_bits != 0) {
      // The first byte in memory order with its high bit set.
      const int zeros = std::endian::native == std::endian::little ? std::countr_zero(high_bits)
                                                                   : std::countl_zero(high_bits);
      return run + zeros / 8;
    }
    run += 8;
  }
  return run;
}

}  // namespace

int64_t utf8_find_fault(const unsigned char* at, int64_t size, utf8_sequence* fault) {
  int64_t p = 0;
  while (p < size) {
    p += ascii_run(at + p, size - p);
    if (p == size) break;
    const utf8_sequence sequence = utf8_sequence_at(at + p, size - p);
    if (sequence.fault != utf8_well_formed) {
      if (fault != nullptr) *fault = sequence;
      return p;
    }
    p += sequence.size;
  }
  return size;
}

bool utf8_valid(const unsigned char* at, int64_t size) {
  return utf8_find_fault(at, size, nullptr) == size;
}

}  // namespace korrin
