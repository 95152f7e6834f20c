#include "fix/bit_repair.h"

#include <algorithm>
#include <array>
#include <bit>

#include "base/byte_order.h"
#include "ogg/page.h"
#include "ogg/page_sync.h"

namespace korrin {
namespace {

constexpr uint32_t polynomial = 0x04C11DB7u;
constexpr unsigned char page_start[5] = {'O', 'g', 'g', 'S', 0};

constexpr uint32_t times_x(uint32_t v) {
  return (v << 1) ^ ((v & 0x80000000u) != 0 ? polynomial : 0);
}

// v / x mod P: P's constant term is 1, so x has an inverse.
constexpr uint32_t divided_by_x(uint32_t v) {
  return (v & 1u) != 0 ? ((v ^ polynomial) >> 1) | 0x80000000u : v >> 1;
}

// a * b mod P, b's bits taken from the top so that a is shifted by x only.
constexpr uint32_t multiply_mod(uint32_t a, uint32_t b) {
  uint32_t r = 0;
  for (int i = 31; i >= 0; --i) {
    r = times_x(r);
    if (((b >> i) & 1u) != 0) r ^= a;
  }
  return r;
}

// x^(2^k) mod P for every k, so that x^e takes one multiplication per bit
// set in e.
constexpr std::array<uint32_t, 64> x_squarings = [] {
  std::array<uint32_t, 64> powers{};
  powers[0] = 2;  // x
  for (int k = 1; k < 64; ++k) powers[k] = multiply_mod(powers[k - 1], powers[k - 1]);
  return powers;
}();

uint32_t x_power(uint64_t e) {
  uint32_t result = 1;
  for (int k = 0; e != 0; ++k, e >>= 1)
    if ((e & 1) != 0) result = multiply_mod(result, x_squarings[k]);
  return result;
}

// The tally of flips that explain a page: the first one kept, a second one
// only counted.
void note(bit_repair* out, int32_t byte_offset, int32_t bit, int32_t page_size) {
  if (out->candidates == 0) {
    out->byte_offset = byte_offset;
    out->bit = bit;
    out->page_size = page_size;
  }
  out->candidates = std::min(out->candidates + 1, 2);
}

// One of the page lengths a flip of the extent can give, and the checksum
// of the span's prefix of that length (with the checksum field as zero).
struct extent {
  int32_t length = -1;  // -1: no flip gives it, or it passes the span
  uint32_t crc = 0;
};

// The flips that change the page's extent, each tried as the page it makes:
// the checksum of the span's prefix of its length, plus its own bit's
// contribution, against the stored value. A flip of bit b of the segment
// count gives one of 8 lengths; one of a lacing value changes the body by
// plus or minus 2^b, so gives one of 16. The prefixes of those 24 lengths
// are taken in one pass in order of length: the work is one read of at most
// page_max_size bytes and a few steps per lacing value, however many flips
// there are (at most 8 x 256).
void try_extent_flips(const unsigned char* span, int32_t limit, uint32_t stored, bit_repair* out) {
  const int32_t count = span[26];
  const int32_t readable = std::min(255, limit - page_min_header_size);
  std::array<int32_t, 256> lacing_sum{};  // of the first k lacing values
  for (int32_t k = 0; k < readable; ++k)
    lacing_sum[k + 1] = lacing_sum[k] + span[page_min_header_size + k];
  // 0 to 7: the segment count's bit b flipped; 8 + 2b: a lacing value's
  // bit b set by the flip, 9 + 2b: cleared by it.
  std::array<extent, 24> extents;
  for (int32_t bit = 0; bit < 8; ++bit) {
    const int32_t other = count ^ (1 << bit);
    if (other > readable) continue;
    const int32_t length = page_min_header_size + other + lacing_sum[other];
    if (length <= limit) extents[bit].length = length;
  }
  const bool lacing_whole = count >= 1 && count <= readable;
  if (lacing_whole) {
    const int32_t page_length = page_min_header_size + count + lacing_sum[count];
    for (int32_t bit = 0; bit < 8; ++bit) {
      if (page_length + (1 << bit) <= limit) extents[8 + 2 * bit].length = page_length + (1 << bit);
      if (lacing_sum[count] >= (1 << bit) && page_length - (1 << bit) <= limit)
        extents[9 + 2 * bit].length = page_length - (1 << bit);
    }
  }
  std::array<int32_t, 24> order;
  int32_t used = 0;
  for (int32_t e = 0; e < 24; ++e)
    if (extents[e].length >= 0) order[used++] = e;
  std::sort(order.begin(), order.begin() + used,
            [&extents](int32_t a, int32_t b) { return extents[a].length < extents[b].length; });
  static constexpr unsigned char zeros[4] = {0, 0, 0, 0};
  uint32_t crc = page_checksum(0, span, page_checksum_offset);
  crc = page_checksum(crc, zeros, 4);
  int32_t at = page_checksum_offset + 4;
  for (int32_t k = 0; k < used; ++k) {
    extent& e = extents[order[k]];
    crc = page_checksum(crc, span + at, static_cast<size_t>(e.length - at));
    at = e.length;
    e.crc = crc;
  }
  for (int32_t bit = 0; bit < 8; ++bit) {
    const extent& e = extents[bit];
    if (e.length >= 0 && (e.crc ^ page_bit_syndrome(e.length, 26, bit)) == stored)
      note(out, 26, bit, e.length);
  }
  if (!lacing_whole) return;
  // running[s] is the contribution of the flip of slot s at lacing byte j,
  // x^(8(L'-1-j)+b+32), stepped by x^8 from the table's last byte down.
  std::array<uint32_t, 16> running{};
  const int32_t last = page_min_header_size + count - 1;
  for (int32_t slot = 0; slot < 16; ++slot) {
    const extent& e = extents[8 + slot];
    if (e.length >= 0) running[slot] = page_bit_syndrome(e.length, last, slot / 2);
  }
  for (int32_t j = last; j >= page_min_header_size; --j) {
    const int32_t value = span[j];
    for (int32_t bit = 0; bit < 8; ++bit) {
      const int32_t slot = 2 * bit + ((value >> bit) & 1);
      const extent& e = extents[8 + slot];
      if (e.length >= 0 && (e.crc ^ running[slot]) == stored) note(out, j, bit, e.length);
    }
    for (uint32_t& r : running) r = (r << 8) ^ page_checksum_table[r >> 24];
  }
}

// Notes every bit of bytes [low, high) of a page of size bytes whose
// contribution is the syndrome, targets[b] being the syndrome / x^b. c is the
// contribution of bit 0 of byte i, x^((size-1-i)*8+32), stepped down by x^8 a
// byte at a time as the checksum table steps its register; bit b of byte i
// explains the syndrome when c equals targets[b]. The range is stepped in
// four runs at once, so that the table lookups of one run do not wait on
// those of another, and a filter of the targets' low 12 bits keeps the
// comparisons off all but about 1 byte in 500.
void scan_bytes(int32_t size, int32_t low, int32_t high, const std::array<uint32_t, 8>& targets,
                bit_repair* out) {
  if (high <= low) return;
  std::array<uint64_t, 64> filter{};
  for (uint32_t target : targets) filter[(target >> 6) & 63] |= uint64_t{1} << (target & 63);
  auto look = [&](uint32_t c, int32_t i) {
    if (((filter[(c >> 6) & 63] >> (c & 63)) & 1) == 0) return;
    for (int32_t b = 0; b < 8; ++b)
      if (c == targets[b]) note(out, i, b, size);
  };
  auto step = [](uint32_t c) { return (c << 8) ^ page_checksum_table[c >> 24]; };
  const int32_t run = (high - low) / 4;
  uint32_t c0 = page_bit_syndrome(size, high - 1, 0);
  uint32_t c1 = page_bit_syndrome(size, high - 1 - run, 0);
  uint32_t c2 = page_bit_syndrome(size, high - 1 - 2 * run, 0);
  uint32_t c3 = page_bit_syndrome(size, high - 1 - 3 * run, 0);
  for (int32_t i = high - 1; i > high - 1 - run; --i) {
    look(c0, i);
    look(c1, i - run);
    look(c2, i - 2 * run);
    look(c3, i - 3 * run);
    c0 = step(c0);
    c1 = step(c1);
    c2 = step(c2);
    c3 = step(c3);
  }
  const int32_t rest_top = high - 1 - 4 * run;
  if (rest_top < low) return;
  uint32_t r = page_bit_syndrome(size, rest_top, 0);
  for (int32_t i = rest_top; i >= low; --i, r = step(r)) look(r, i);
}

}  // namespace

uint32_t page_bit_syndrome(int64_t n, int64_t i, int32_t b) {
  if (n <= 0 || i < 0 || i >= n || b < 0 || b > 7) return 0;
  return x_power(static_cast<uint64_t>(n - 1 - i) * 8 + static_cast<uint64_t>(b) + 32);
}

int32_t capture_pattern_flip(const unsigned char* four) {
  if (four == nullptr) return -1;
  int32_t differing = 0;
  int32_t where = -1;
  for (int32_t i = 0; i < 4; ++i) {
    const unsigned diff = static_cast<unsigned>(four[i] ^ page_start[i]);
    differing += std::popcount(diff);
    if (diff != 0) where = i * 8 + std::countr_zero(diff);
  }
  return differing == 1 ? where : -1;
}

bit_repair find_bit_repair(const unsigned char* span, int32_t span_size) {
  bit_repair out;
  if (span == nullptr || span_size < page_min_header_size) return out;
  const int32_t limit = std::min(span_size, page_max_size);
  // The bits of the capture pattern and version that are not a page's: at
  // most one may be, and then it is the flip.
  int32_t start_differing = 0;
  int32_t start_flip = -1;
  for (int32_t i = 0; i < 5; ++i) {
    const unsigned diff = static_cast<unsigned>(span[i] ^ page_start[i]);
    start_differing += std::popcount(diff);
    if (diff != 0) start_flip = i * 8 + std::countr_zero(diff);
  }
  if (start_differing > 1) return out;
  const uint32_t stored = load_le32(span + page_checksum_offset);
  const int32_t count = span[26];
  const int32_t header_size = page_min_header_size + count;
  int64_t length = header_size;
  if (header_size <= limit) {
    for (int32_t k = 0; k < count; ++k) length += span[page_min_header_size + k];
  }
  if (header_size <= limit && length <= limit) {
    const page_view page = {span, header_size, span + header_size,
                            static_cast<int32_t>(length - header_size)};
    const int32_t size = static_cast<int32_t>(length);
    const uint32_t syndrome = stored ^ page_compute_checksum(page);
    if (start_flip >= 0) {
      if (page_bit_syndrome(size, start_flip / 8, start_flip % 8) == syndrome)
        note(&out, start_flip / 8, start_flip % 8, size);
      return out;
    }
    if (syndrome == 0) {
      out.intact = 1;
      return out;
    }
    // A flip of the stored checksum itself.
    if (std::has_single_bit(syndrome)) {
      const int32_t k = std::countr_zero(syndrome);
      note(&out, page_checksum_offset + k / 8, k % 8, size);
    }
    // Every other bit that keeps the length: the body, then the header's
    // flag byte, granule, serial and sequence fields (the checksum field,
    // segment count and lacing are none of them).
    std::array<uint32_t, 8> targets;
    uint32_t t = syndrome;
    for (int32_t b = 0; b < 8; ++b, t = divided_by_x(t)) targets[b] = t;
    scan_bytes(size, header_size, size, targets, &out);
    scan_bytes(size, 5, page_checksum_offset, targets, &out);
  } else if (start_flip >= 0) {
    return out;
  }
  try_extent_flips(span, limit, stored, &out);
  return out;
}

}  // namespace korrin
