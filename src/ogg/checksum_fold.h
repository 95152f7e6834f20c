// One engine for every checksum of the page checksum's conventions: a 32-bit
// register, bytes taken most significant bit first, no reflection, no final
// XOR, over the generator polynomial x^32 + g given at compile time as its
// low 32 bits g. Each form is a function template of g: the tables here, the
// carry-less folds in checksum_fold_x86.h and checksum_fold_arm64.h.
//
// The folds rely only on congruences modulo the generator, never on its
// being irreducible, so a CRC of degree 16 is served too: with
// G = x^16 * P16, (M * x^32) mod G = x^16 * ((M * x^16) mod P16), so the
// CRC-16 of P16 (same conventions) is the top half of the register of
// g = (P16 - x^16) << 16, entering as crc16 << 16, whose low half stays 0.
#ifndef KORRIN_OGG_CHECKSUM_FOLD_H_
#define KORRIN_OGG_CHECKSUM_FOLD_H_

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "base/byte_order.h"
#include "ogg/cpu_features.h"

namespace korrin {

using checksum_function = uint32_t (*)(uint32_t crc, const unsigned char* data, size_t size);

// x^k mod (x^32 + g), one multiplication by x at a time: the constants of the
// folds, below x^32.
constexpr uint64_t checksum_x_power(uint32_t g, size_t k) {
  uint64_t r = 1;
  for (size_t i = 0; i < k; ++i) {
    r <<= 1;
    if (r & (uint64_t{1} << 32)) r ^= (uint64_t{1} << 32) | g;
  }
  return r;
}

// The fold constants of a distance of d bits, as the carry-less multiply
// takes them: x^d mod G and x^(d+64) mod G.
template <uint32_t g, size_t d>
struct checksum_fold_distance {
  static constexpr long long low = static_cast<long long>(checksum_x_power(g, d));
  static constexpr long long high = static_cast<long long>(checksum_x_power(g, d + 64));
};

// Entry i is the register after placing i in the top 8 bits of a zero
// register and stepping it 8 times with the generator.
template <uint32_t g>
constexpr std::array<uint32_t, 256> checksum_make_table() {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t r = i << 24;
    for (int step = 0; step < 8; ++step) r = (r & 0x80000000u) ? (r << 1) ^ g : r << 1;
    table[i] = r;
  }
  return table;
}

// t[k][i]: the register after byte i followed by k zero bytes, each table one
// table step past the one before it.
struct checksum_slicing_tables {
  uint32_t t[16][256];
};

template <uint32_t g>
constexpr checksum_slicing_tables checksum_make_slicing_tables() {
  const std::array<uint32_t, 256> table = checksum_make_table<g>();
  checksum_slicing_tables s{};
  for (int i = 0; i < 256; ++i) s.t[0][i] = table[i];
  for (int k = 1; k < 16; ++k)
    for (int i = 0; i < 256; ++i) {
      const uint32_t prev = s.t[k - 1][i];
      s.t[k][i] = (prev << 8) ^ table[prev >> 24];
    }
  return s;
}

template <uint32_t g>
inline constexpr checksum_slicing_tables checksum_slicing = checksum_make_slicing_tables<g>();

// The definition: one table lookup per byte.
template <uint32_t g>
uint32_t checksum_bytewise(uint32_t crc, const unsigned char* data, size_t size) {
  const auto& t0 = checksum_slicing<g>.t[0];
  for (size_t i = 0; i < size; ++i) crc = (crc << 8) ^ t0[(crc >> 24) ^ data[i]];
  return crc;
}

// Eight bytes a step: the register is folded into the first four bytes, and
// each of the eight bytes is looked up in the table that shifts it past the
// bytes that follow it.
template <uint32_t g>
uint32_t checksum_slicing8(uint32_t crc, const unsigned char* data, size_t size) {
  const auto& t = checksum_slicing<g>.t;
  while (size >= 8) {
    uint32_t w = crc ^ load_be32(data);
    crc = t[7][w >> 24] ^ t[6][(w >> 16) & 0xFF] ^ t[5][(w >> 8) & 0xFF] ^ t[4][w & 0xFF] ^
          t[3][data[4]] ^ t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]];
    data += 8;
    size -= 8;
  }
  return checksum_bytewise<g>(crc, data, size);
}

// The same with sixteen bytes a step. Only the four lookups of the bytes
// that the register is folded into wait for the previous step; the other
// twelve are summed apart, so each step's dependent chain stays short. The
// bytes are gathered into words (the compiler makes each one load) and
// taken apart with shifts, so the lookups keep the load units to themselves.
template <uint32_t g>
uint32_t checksum_slicing16(uint32_t crc, const unsigned char* data, size_t size) {
  const auto& t = checksum_slicing<g>.t;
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
  return checksum_slicing8<g>(crc, data, size);
}

// The end of every fold: the checksum from register 0 of the 16 bytes of a
// folded piece, in input order, continued over the size bytes at data. It
// is kept out of line: inlined into a fold, the compiler takes the piece's
// bytes out of its vector register one at a time instead of loading them
// back from memory, which costs short inputs about a tenth of their speed.
template <uint32_t g>
[[gnu::noinline]] uint32_t checksum_finish_folded(const unsigned char* folded,
                                                  const unsigned char* data, size_t size) {
  return checksum_slicing16<g>(checksum_slicing16<g>(0, folded, 16), data, size);
}

// Below this size the set-up of a carry-less fold costs more than it saves.
inline constexpr size_t checksum_fold_min_size = 64;

// Whether this processor can run each fold: the 128-bit one of x86
// (PCLMULQDQ and SSE4.1), the 256-bit one (VPCLMULQDQ and AVX2 as well), the
// 512-bit one (AVX-512 F, BW and VL as well) and that of arm64 (PMULL).
inline bool checksum_fold_clmul_usable() { return cpu_pclmulqdq_usable(); }
inline bool checksum_fold_vpclmul_usable() {
  return checksum_fold_clmul_usable() && cpu_vpclmulqdq_usable();
}
inline bool checksum_fold_vpclmul512_usable() {
  return checksum_fold_vpclmul_usable() && cpu_avx512_usable();
}
inline bool checksum_fold_pmull_usable() { return cpu_pmull_usable(); }

// One checksum's forms, of one function type.
template <typename form>
struct checksum_fold_forms {
  form tables;
  form clmul;
  form vpclmul;
  form vpclmul512;
  form pmull;
};

// The fastest of forms that a processor with these features can run: the
// widest fold where it exists, the tables where no fold can run.
template <typename form>
form checksum_fold_choose(const cpu_features& features, const checksum_fold_forms<form>& forms) {
  const bool vpclmul = features.pclmulqdq && features.avx2 && features.vpclmulqdq;
  if (vpclmul && features.avx512) return forms.vpclmul512;
  if (vpclmul) return forms.vpclmul;
  if (features.pclmulqdq) return forms.clmul;
  if (features.pmull) return forms.pmull;
  return forms.tables;
}

// The form of large inputs held in slot: null until the first large input
// asks the processor through choose, or a test forces one. Scans on several
// threads may ask at once; they all store the same form, and the atomic
// makes that race harmless.
template <typename form>
form checksum_large_form(std::atomic<form>& slot, form (*choose)(const cpu_features&)) {
  form chosen = slot.load(std::memory_order_relaxed);
  if (chosen == nullptr) {
    chosen = choose(cpu_detect_features());
    slot.store(chosen, std::memory_order_relaxed);
  }
  return chosen;
}

}  // namespace korrin

#endif  // KORRIN_OGG_CHECKSUM_FOLD_H_
