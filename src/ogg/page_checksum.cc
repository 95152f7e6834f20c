// Faster forms of the page checksum, and the choice among them. Each must
// give the result of page_checksum_bytewise, the table definition, on every
// input.
#include <atomic>

#include "base/byte_order.h"
#include "ogg/page.h"

namespace korrin {
namespace {

// slicing_tables.t[k][i]: the register after byte i followed by k zero bytes,
// each table one table step past the one before it.
template <int count>
struct slicing_tables {
  uint32_t t[count][256];
};

template <int count>
constexpr slicing_tables<count> make_slicing_tables() {
  slicing_tables<count> s{};
  for (int i = 0; i < 256; ++i) s.t[0][i] = page_checksum_table[i];
  for (int k = 1; k < count; ++k)
    for (int i = 0; i < 256; ++i) {
      uint32_t prev = s.t[k - 1][i];
      s.t[k][i] = (prev << 8) ^ page_checksum_table[prev >> 24];
    }
  return s;
}

constexpr slicing_tables<16> slicing = make_slicing_tables<16>();

// Below this size the set-up of the carry-less fold costs more than it saves.
constexpr size_t clmul_min_size = 64;

// The form of large inputs: null until the first large input asks the
// processor, or a test forces one. Scans on several threads may ask at once;
// they all store the same form, and the atomic makes that race harmless.
std::atomic<checksum_function> large_checksum{nullptr};

}  // namespace

checksum_function page_checksum_choose(const cpu_features& features) {
  // The widest fold is the fastest where it exists; the XOR reduction beats
  // the 128-bit fold on large inputs.
  const bool vpclmul = features.pclmulqdq && features.avx2 && features.vpclmulqdq;
  if (vpclmul && features.avx512) return page_checksum_vpclmul512;
  if (vpclmul) return page_checksum_vpclmul;
  if (features.pclmulqdq && features.avx2) return page_checksum_sparse;
  if (features.pclmulqdq) return page_checksum_clmul;
  if (features.pmull) return page_checksum_pmull;
  return page_checksum_slicing16;
}

void page_checksum_force(checksum_function form) {
  large_checksum.store(form, std::memory_order_relaxed);
}

// Eight bytes a step: the register is folded into the first four bytes, and
// each of the eight bytes is looked up in the table that shifts it past the
// bytes that follow it.
uint32_t page_checksum_slicing(uint32_t crc, const unsigned char* data, size_t size) {
  const auto& t = slicing.t;
  while (size >= 8) {
    uint32_t w = crc ^ load_be32(data);
    crc = t[7][w >> 24] ^ t[6][(w >> 16) & 0xFF] ^ t[5][(w >> 8) & 0xFF] ^ t[4][w & 0xFF] ^
          t[3][data[4]] ^ t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]];
    data += 8;
    size -= 8;
  }
  return page_checksum_bytewise(crc, data, size);
}

// The same with sixteen bytes a step. Only the four lookups of the bytes
// that the register is folded into wait for the previous step; the other
// twelve are summed apart, so each step's dependent chain stays short. The
// bytes are gathered into words (the compiler makes each one load) and
// taken apart with shifts, so the lookups keep the load units to themselves.
uint32_t page_checksum_slicing16(uint32_t crc, const unsigned char* data, size_t size) {
  const auto& t = slicing.t;
  while (size >= 16) {
    const uint32_t a = load_be32(data + 4);
    const uint64_t b = load_be64(data + 8);
    const uint32_t ahead =
        t[11][a >> 24] ^ t[10][(a >> 16) & 0xFF] ^ t[9][(a >> 8) & 0xFF] ^ t[8][a & 0xFF];
    const uint32_t behind = t[7][b >> 56] ^ t[6][(b >> 48) & 0xFF] ^ t[5][(b >> 40) & 0xFF] ^
                            t[4][(b >> 32) & 0xFF] ^ t[3][(b >> 24) & 0xFF] ^
                            t[2][(b >> 16) & 0xFF] ^ t[1][(b >> 8) & 0xFF] ^ t[0][b & 0xFF];
    const uint32_t w = crc ^ load_be32(data);
    const uint32_t folded =
        t[15][w >> 24] ^ t[14][(w >> 16) & 0xFF] ^ t[13][(w >> 8) & 0xFF] ^ t[12][w & 0xFF];
    crc = folded ^ (ahead ^ behind);
    data += 16;
    size -= 16;
  }
  return page_checksum_slicing(crc, data, size);
}

// The processor is asked once; small inputs (page headers, short pages) stay
// on the tables, where the fold would not pay for its set-up.
uint32_t page_checksum(uint32_t crc, const unsigned char* data, size_t size) {
  if (size < clmul_min_size) return page_checksum_slicing16(crc, data, size);
  checksum_function form = large_checksum.load(std::memory_order_relaxed);
  if (form == nullptr) {
    form = page_checksum_choose(cpu_detect_features());
    large_checksum.store(form, std::memory_order_relaxed);
  }
  return form(crc, data, size);
}

}  // namespace korrin
