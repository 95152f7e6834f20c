// The checksum engine's fold for arm64 processors with PMULL (see
// checksum_fold.h). Only the functions inside the target region use the
// instruction, so a file that instantiates it still builds for any arm64
// processor; the caller asks cpu_features whether it may be called.
//
// The arithmetic is that of checksum_fold_x86.h: a 128-bit piece
// A = H * x^64 + L standing D bits before a later piece has the residue of
//   H * (x^(D+64) mod G) + L * (x^D mod G),
// a value below x^96, which two 64-by-64-bit polynomial products give and
// which is added to that piece. Four pieces are folded side by side, 64 bytes
// a step, so the products of one step do not wait for those of the step
// before; the folded value and the bytes that do not fill a piece are left to
// the tables.
#ifndef KORRIN_OGG_CHECKSUM_FOLD_ARM64_H_
#define KORRIN_OGG_CHECKSUM_FOLD_ARM64_H_

#include <cstddef>
#include <cstdint>

#include "base/target_region.h"
#include "ogg/checksum_fold.h"

#if defined(__aarch64__)
#include <arm_neon.h>
#define KORRIN_CHECKSUM_FOLD_ARM64 1
#endif

#if KORRIN_CHECKSUM_FOLD_ARM64

namespace korrin {

// The cryptography extension, which holds PMULL: GCC names it with a plus
// sign, clang without.
#if defined(__clang__)
KORRIN_TARGET_BEGIN("crypto")
#else
KORRIN_TARGET_BEGIN("+crypto")
#endif

// A piece is two 64-bit lanes: lane 1 (H) the first eight bytes and lane 0
// (L) the last eight, each read most significant byte first, so the first
// byte's top bit is the piece's highest power.
inline uint64x2_t checksum_load_piece(const unsigned char* p) {
  const uint8x16_t bytes = vrev64q_u8(vld1q_u8(p));
  return vreinterpretq_u64_u8(vextq_u8(bytes, bytes, 8));
}

// The piece's bytes back in input order.
inline void checksum_store_piece(unsigned char* p, uint64x2_t piece) {
  const uint8x16_t bytes = vreinterpretq_u8_u64(piece);
  vst1q_u8(p, vrev64q_u8(vextq_u8(bytes, bytes, 8)));
}

// low is x^D mod G and high x^(D+64) mod G; the result has the residue of
// a * x^D.
inline uint64x2_t checksum_fold_piece(uint64x2_t a, poly64_t low, poly64_t high) {
  const poly128_t l = vmull_p64(static_cast<poly64_t>(vgetq_lane_u64(a, 0)), low);
  const poly128_t h = vmull_p64(static_cast<poly64_t>(vgetq_lane_u64(a, 1)), high);
  return veorq_u64(vreinterpretq_u64_p128(l), vreinterpretq_u64_p128(h));
}

// size >= 64.
template <uint32_t g>
uint32_t checksum_pmull_folded(uint32_t crc, const unsigned char* data, size_t size) {
  using k512 = checksum_fold_distance<g, 512>;
  using k128 = checksum_fold_distance<g, 128>;
  const poly64_t k512_low = static_cast<uint64_t>(k512::low);
  const poly64_t k512_high = static_cast<uint64_t>(k512::high);
  const poly64_t k128_low = static_cast<uint64_t>(k128::low);
  const poly64_t k128_high = static_cast<uint64_t>(k128::high);
  // The register enters as if added to the first four bytes.
  const uint64x2_t entry = vcombine_u64(vcreate_u64(0), vcreate_u64(uint64_t{crc} << 32));
  uint64x2_t a0 = veorq_u64(checksum_load_piece(data), entry);
  uint64x2_t a1 = checksum_load_piece(data + 16);
  uint64x2_t a2 = checksum_load_piece(data + 32);
  uint64x2_t a3 = checksum_load_piece(data + 48);
  data += 64;
  size -= 64;
  while (size >= 64) {
    a0 = veorq_u64(checksum_fold_piece(a0, k512_low, k512_high), checksum_load_piece(data));
    a1 = veorq_u64(checksum_fold_piece(a1, k512_low, k512_high), checksum_load_piece(data + 16));
    a2 = veorq_u64(checksum_fold_piece(a2, k512_low, k512_high), checksum_load_piece(data + 32));
    a3 = veorq_u64(checksum_fold_piece(a3, k512_low, k512_high), checksum_load_piece(data + 48));
    data += 64;
    size -= 64;
  }
  uint64x2_t a = veorq_u64(checksum_fold_piece(a0, k128_low, k128_high), a1);
  a = veorq_u64(checksum_fold_piece(a, k128_low, k128_high), a2);
  a = veorq_u64(checksum_fold_piece(a, k128_low, k128_high), a3);
  while (size >= 16) {
    a = veorq_u64(checksum_fold_piece(a, k128_low, k128_high), checksum_load_piece(data));
    data += 16;
    size -= 16;
  }
  // The folded value, as 16 bytes in input order, has the residue of all the
  // input before data, so its checksum from a zero register is the register.
  unsigned char folded[16];
  checksum_store_piece(folded, a);
  return checksum_finish_folded<g>(folded, data, size);
}

KORRIN_TARGET_END

// The fold; inputs under 64 bytes go to the tables.
template <uint32_t g>
uint32_t checksum_fold_pmull(uint32_t crc, const unsigned char* data, size_t size) {
  if (size < 64) return checksum_slicing16<g>(crc, data, size);
  return checksum_pmull_folded<g>(crc, data, size);
}

}  // namespace korrin

#endif  // KORRIN_CHECKSUM_FOLD_ARM64

#endif  // KORRIN_OGG_CHECKSUM_FOLD_ARM64_H_
