// The page checksum by polynomial multiplication, for arm64 processors with
// PMULL. Only the functions inside the target region use the instruction, so
// this file is safe to build for any arm64 processor;
// page_checksum_pmull_supported tells at run time whether they may be called.
//
// The arithmetic is that of page_checksum_clmul: a 128-bit piece
// A = H * x^64 + L standing D bits before a later piece has the residue of
//   H * (x^(D+64) mod P) + L * (x^D mod P),
// a value below x^96, which two 64-by-64-bit polynomial products give and
// which is added to that piece. Four pieces are folded side by side, 64 bytes
// a step, so the products of one step do not wait for those of the step
// before; the folded value and the bytes that do not fill a piece are left to
// the tables.
#include "base/target_region.h"
#include "ogg/cpu_features.h"
#include "ogg/page.h"
#include "ogg/page_checksum_power.h"

#if defined(__aarch64__)
#include <arm_neon.h>
#define KORRIN_PAGE_CHECKSUM_PMULL 1
#endif

namespace korrin {

#if KORRIN_PAGE_CHECKSUM_PMULL

namespace {

constexpr uint64_t fold512_low = x_power_mod(512);
constexpr uint64_t fold512_high = x_power_mod(512 + 64);
constexpr uint64_t fold128_low = x_power_mod(128);
constexpr uint64_t fold128_high = x_power_mod(128 + 64);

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
inline uint64x2_t load_piece(const unsigned char* p) {
  const uint8x16_t bytes = vrev64q_u8(vld1q_u8(p));
  return vreinterpretq_u64_u8(vextq_u8(bytes, bytes, 8));
}

// The piece's bytes back in input order.
inline void store_piece(unsigned char* p, uint64x2_t piece) {
  const uint8x16_t bytes = vreinterpretq_u8_u64(piece);
  vst1q_u8(p, vrev64q_u8(vextq_u8(bytes, bytes, 8)));
}

// low is x^D mod P and high x^(D+64) mod P; the result has the residue of
// a * x^D.
inline uint64x2_t fold(uint64x2_t a, poly64_t low, poly64_t high) {
  const poly128_t l = vmull_p64(static_cast<poly64_t>(vgetq_lane_u64(a, 0)), low);
  const poly128_t h = vmull_p64(static_cast<poly64_t>(vgetq_lane_u64(a, 1)), high);
  return veorq_u64(vreinterpretq_u64_p128(l), vreinterpretq_u64_p128(h));
}

uint32_t checksum_folded(uint32_t crc, const unsigned char* data, size_t size) {
  const poly64_t k512_low = fold512_low, k512_high = fold512_high;
  const poly64_t k128_low = fold128_low, k128_high = fold128_high;
  // The register enters as if added to the first four bytes (size >= 64).
  const uint64x2_t entry = vcombine_u64(vcreate_u64(0), vcreate_u64(uint64_t{crc} << 32));
  uint64x2_t a0 = veorq_u64(load_piece(data), entry);
  uint64x2_t a1 = load_piece(data + 16);
  uint64x2_t a2 = load_piece(data + 32);
  uint64x2_t a3 = load_piece(data + 48);
  data += 64;
  size -= 64;
  while (size >= 64) {
    a0 = veorq_u64(fold(a0, k512_low, k512_high), load_piece(data));
    a1 = veorq_u64(fold(a1, k512_low, k512_high), load_piece(data + 16));
    a2 = veorq_u64(fold(a2, k512_low, k512_high), load_piece(data + 32));
    a3 = veorq_u64(fold(a3, k512_low, k512_high), load_piece(data + 48));
    data += 64;
    size -= 64;
  }
  uint64x2_t a = veorq_u64(fold(a0, k128_low, k128_high), a1);
  a = veorq_u64(fold(a, k128_low, k128_high), a2);
  a = veorq_u64(fold(a, k128_low, k128_high), a3);
  while (size >= 16) {
    a = veorq_u64(fold(a, k128_low, k128_high), load_piece(data));
    data += 16;
    size -= 16;
  }
  // The folded value, as 16 bytes in input order, has the residue of all the
  // input before data, so its checksum from a zero register is the register.
  unsigned char folded[16];
  store_piece(folded, a);
  crc = page_checksum_slicing16(0, folded, sizeof folded);
  return page_checksum_slicing16(crc, data, size);
}

KORRIN_TARGET_END

}  // namespace

bool page_checksum_pmull_supported() { return cpu_pmull_usable(); }

uint32_t page_checksum_pmull(uint32_t crc, const unsigned char* data, size_t size) {
  if (size < 64) return page_checksum_slicing16(crc, data, size);
  return checksum_folded(crc, data, size);
}

#else  // no PMULL on this processor family

KORRIN_CHECKSUM_FORM_ABSENT(page_checksum_pmull, page_checksum_slicing16)

#endif

}  // namespace korrin
