// The checksum engine's carry-less folds for x86 (see checksum_fold.h): of
// 128-bit registers with PCLMULQDQ, of 256-bit registers with VPCLMULQDQ and
// AVX2, of 512-bit registers with VPCLMULQDQ and AVX-512. Only the functions
// inside the target regions use those instructions, so a file that
// instantiates them still builds for any x86-64 processor; the caller asks
// cpu_features whether they may be called.
//
// Arithmetic: the bytes are a polynomial over GF(2), the first byte's top bit
// the highest power, and the checksum of a message M with register c is
// (c * x^(8n) + M * x^32) mod G, G = x^32 + g. Only the residue of M modulo G
// matters, so a 128-bit piece A = H * x^64 + L that stands D bits before a
// later piece may be replaced by
//   H * (x^(D+64) mod G) + L * (x^D mod G),
// a value below x^96 with the same residue, which the carry-less products of
// two 64-bit halves by 32-bit constants give directly, and added to that
// piece. Folding piece after piece into the next leaves one 128-bit value
// with the residue of the whole input; its checksum, and that of the bytes
// that do not fill a piece, are left to the tables.
#ifndef KORRIN_OGG_CHECKSUM_FOLD_X86_H_
#define KORRIN_OGG_CHECKSUM_FOLD_X86_H_

#include <cstddef>
#include <cstdint>

#include "base/target_region.h"
#include "ogg/checksum_fold.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KORRIN_CHECKSUM_FOLD_X86 1
#endif

#if KORRIN_CHECKSUM_FOLD_X86

namespace korrin {

// The byte order of every 16-byte lane reversed, for 128-, 256- and 512-bit
// loads alike. The 512-bit fold loads it from memory, and takes lanes out
// with masked extracts, because GCC 12's headers leave a register
// uninitialised in the broadcast, the unmasked extracts and the casts built
// on them, which -Wall reports in unoptimised builds.
alignas(64) inline constexpr unsigned char checksum_lane_reverse[64] = {
    15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3,  2,  1,  0,  15, 14, 13, 12, 11, 10,
    9,  8,  7,  6,  5,  4,  3,  2,  1,  0,  15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,
    3,  2,  1,  0,  15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3,  2,  1,  0};

KORRIN_TARGET_BEGIN("pclmul,sse4.1")

// A lane holds the polynomial of 16 bytes with the first byte's top bit as
// bit 127: the bytes in reverse order of a plain little-endian load.
inline __m128i checksum_load128(const unsigned char* p, __m128i reverse) {
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

// constants holds x^D mod G in its low half and x^(D+64) mod G in its high
// half; the result has the residue of a * x^D.
inline __m128i checksum_fold128(__m128i a, __m128i constants) {
  return _mm_xor_si128(_mm_clmulepi64_si128(a, constants, 0x00),
                       _mm_clmulepi64_si128(a, constants, 0x11));
}

template <uint32_t g, size_t d>
inline __m128i checksum_constants128() {
  return _mm_set_epi64x(checksum_fold_distance<g, d>::high, checksum_fold_distance<g, d>::low);
}

// The checksum from register 0 of the 16 bytes, in input order, of a folded
// piece, continued over the size bytes at data.
template <uint32_t g>
inline uint32_t checksum_finish128(__m128i piece, __m128i reverse, const unsigned char* data,
                                   size_t size) {
  unsigned char folded[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), _mm_shuffle_epi8(piece, reverse));
  return checksum_finish_folded<g>(folded, data, size);
}

// Folds 64 bytes at a time, four pieces side by side so the multiplications
// of one step do not wait for those of the step before; each then moves 512
// bits. size >= 64.
template <uint32_t g>
uint32_t checksum_clmul_folded(uint32_t crc, const unsigned char* data, size_t size) {
  const __m128i reverse = _mm_loadu_si128(reinterpret_cast<const __m128i*>(checksum_lane_reverse));
  const __m128i k512 = checksum_constants128<g, 512>();
  const __m128i k128 = checksum_constants128<g, 128>();
  // The register enters as if added to the first four bytes.
  __m128i a0 =
      _mm_xor_si128(checksum_load128(data, reverse), _mm_set_epi32(static_cast<int>(crc), 0, 0, 0));
  __m128i a1 = checksum_load128(data + 16, reverse);
  __m128i a2 = checksum_load128(data + 32, reverse);
  __m128i a3 = checksum_load128(data + 48, reverse);
  data += 64;
  size -= 64;
  while (size >= 64) {
    a0 = _mm_xor_si128(checksum_fold128(a0, k512), checksum_load128(data, reverse));
    a1 = _mm_xor_si128(checksum_fold128(a1, k512), checksum_load128(data + 16, reverse));
    a2 = _mm_xor_si128(checksum_fold128(a2, k512), checksum_load128(data + 32, reverse));
    a3 = _mm_xor_si128(checksum_fold128(a3, k512), checksum_load128(data + 48, reverse));
    data += 64;
    size -= 64;
  }
  __m128i a = _mm_xor_si128(checksum_fold128(a0, k128), a1);
  a = _mm_xor_si128(checksum_fold128(a, k128), a2);
  a = _mm_xor_si128(checksum_fold128(a, k128), a3);
  while (size >= 16) {
    a = _mm_xor_si128(checksum_fold128(a, k128), checksum_load128(data, reverse));
    data += 16;
    size -= 16;
  }
  // The folded value has the residue of all the input before data, so its
  // checksum from a zero register is the register there.
  return checksum_finish128<g>(a, reverse, data, size);
}

KORRIN_TARGET_END

// The 128-bit fold; inputs under 64 bytes go to the tables.
template <uint32_t g>
uint32_t checksum_fold_clmul(uint32_t crc, const unsigned char* data, size_t size) {
  if (size < 64) return checksum_slicing16<g>(crc, data, size);
  return checksum_clmul_folded<g>(crc, data, size);
}

KORRIN_TARGET_BEGIN("avx2,vpclmulqdq,pclmul")

// Each lane of a 256-bit register holds one piece, the earlier in the low
// lane, its bytes reversed as in checksum_load128.
inline __m256i checksum_load256(const unsigned char* p, __m256i reverse) {
  return _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), reverse);
}

// Both lanes moved D bits on, the constants of D in each lane.
template <uint32_t g, size_t d>
inline __m256i checksum_constants256() {
  using k = checksum_fold_distance<g, d>;
  return _mm256_set_epi64x(k::high, k::low, k::high, k::low);
}

inline __m256i checksum_fold256(__m256i a, __m256i constants) {
  return _mm256_xor_si256(_mm256_clmulepi64_epi128(a, constants, 0x00),
                          _mm256_clmulepi64_epi128(a, constants, 0x11));
}

// Folds 128 bytes at a time, four registers side by side. size >= 128.
template <uint32_t g>
uint32_t checksum_vpclmul_folded(uint32_t crc, const unsigned char* data, size_t size) {
  constexpr size_t step_size = 128;
  const __m256i reverse =
      _mm256_loadu_si256(reinterpret_cast<const __m256i*>(checksum_lane_reverse));
  const __m256i k1024 = checksum_constants256<g, 8 * step_size>();
  const __m256i k256 = checksum_constants256<g, 256>();
  // The register enters as if added to the first four bytes: the top of the
  // low lane.
  __m256i a0 = _mm256_xor_si256(checksum_load256(data, reverse),
                                _mm256_setr_epi32(0, 0, 0, static_cast<int>(crc), 0, 0, 0, 0));
  __m256i a1 = checksum_load256(data + 32, reverse);
  __m256i a2 = checksum_load256(data + 64, reverse);
  __m256i a3 = checksum_load256(data + 96, reverse);
  data += step_size;
  size -= step_size;
  while (size >= step_size) {
    a0 = _mm256_xor_si256(checksum_fold256(a0, k1024), checksum_load256(data, reverse));
    a1 = _mm256_xor_si256(checksum_fold256(a1, k1024), checksum_load256(data + 32, reverse));
    a2 = _mm256_xor_si256(checksum_fold256(a2, k1024), checksum_load256(data + 64, reverse));
    a3 = _mm256_xor_si256(checksum_fold256(a3, k1024), checksum_load256(data + 96, reverse));
    data += step_size;
    size -= step_size;
  }
  __m256i a = _mm256_xor_si256(checksum_fold256(a0, k256), a1);
  a = _mm256_xor_si256(checksum_fold256(a, k256), a2);
  a = _mm256_xor_si256(checksum_fold256(a, k256), a3);
  while (size >= 32) {
    a = _mm256_xor_si256(checksum_fold256(a, k256), checksum_load256(data, reverse));
    data += 32;
    size -= 32;
  }
  // The low lane folded into the high one leaves one piece, whose checksum
  // from a zero register is the register before data; the fewer than 32
  // bytes left go to the tables.
  const __m128i k128 = checksum_constants128<g, 128>();
  const __m128i low = _mm256_castsi256_si128(a);
  const __m128i piece = _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(low, k128, 0x00), _mm_clmulepi64_si128(low, k128, 0x11)),
      _mm256_extracti128_si256(a, 1));
  return checksum_finish128<g>(piece, _mm256_castsi256_si128(reverse), data, size);
}

KORRIN_TARGET_END

// The 256-bit fold; inputs under 128 bytes go to the 128-bit one.
template <uint32_t g>
uint32_t checksum_fold_vpclmul(uint32_t crc, const unsigned char* data, size_t size) {
  if (size < 128) return checksum_fold_clmul<g>(crc, data, size);
  return checksum_vpclmul_folded<g>(crc, data, size);
}

KORRIN_TARGET_BEGIN("avx512f,avx512bw,avx512vl,vpclmulqdq,pclmul,sse4.1")

// Each lane of a 512-bit register holds one piece, the earliest in the
// lowest lane, its bytes reversed as in checksum_load128.
inline __m512i checksum_load512(const unsigned char* p, __m512i reverse) {
  return _mm512_shuffle_epi8(_mm512_loadu_si512(p), reverse);
}

// Every lane moved D bits on: the constants of D in each lane.
template <uint32_t g, size_t d>
inline __m512i checksum_constants512() {
  using k = checksum_fold_distance<g, d>;
  return _mm512_set_epi64(k::high, k::low, k::high, k::low, k::high, k::low, k::high, k::low);
}

// a folded by the distance of constants and added to b: both products and b
// summed in one three-way XOR.
inline __m512i checksum_fold512_into(__m512i a, __m512i constants, __m512i b) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(a, constants, 0x00),
                                   _mm512_clmulepi64_epi128(a, constants, 0x11), b, 0x96);
}

// Folds 256 bytes at a time, four registers side by side. size >= 256.
template <uint32_t g>
uint32_t checksum_vpclmul512_folded(uint32_t crc, const unsigned char* data, size_t size) {
  constexpr size_t step_size = 256;
  constexpr size_t register_size = 64;
  const __m512i reverse = _mm512_loadu_si512(checksum_lane_reverse);
  const __m512i k2048 = checksum_constants512<g, 8 * step_size>();
  const __m512i k512 = checksum_constants512<g, 8 * register_size>();
  // The register enters as if added to the first four bytes: the top of the
  // lowest lane.
  __m512i a0 = _mm512_xor_si512(
      checksum_load512(data, reverse),
      _mm512_setr_epi32(0, 0, 0, static_cast<int>(crc), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
  __m512i a1 = checksum_load512(data + 64, reverse);
  __m512i a2 = checksum_load512(data + 128, reverse);
  __m512i a3 = checksum_load512(data + 192, reverse);
  data += step_size;
  size -= step_size;
  while (size >= step_size) {
    a0 = checksum_fold512_into(a0, k2048, checksum_load512(data, reverse));
    a1 = checksum_fold512_into(a1, k2048, checksum_load512(data + 64, reverse));
    a2 = checksum_fold512_into(a2, k2048, checksum_load512(data + 128, reverse));
    a3 = checksum_fold512_into(a3, k2048, checksum_load512(data + 192, reverse));
    data += step_size;
    size -= step_size;
  }
  __m512i a = checksum_fold512_into(a0, k512, a1);
  a = checksum_fold512_into(a, k512, a2);
  a = checksum_fold512_into(a, k512, a3);
  while (size >= register_size) {
    a = checksum_fold512_into(a, k512, checksum_load512(data, reverse));
    data += register_size;
    size -= register_size;
  }
  // The four lanes folded into the highest one leave one piece: lane i
  // stands (3 - i) * 128 bits before it.
  using k128 = checksum_fold_distance<g, 128>;
  using k256 = checksum_fold_distance<g, 256>;
  using k384 = checksum_fold_distance<g, 384>;
  const __m512i k_lanes =
      _mm512_set_epi64(0, 0, k128::high, k128::low, k256::high, k256::low, k384::high, k384::low);
  const __m512i moved = _mm512_xor_si512(_mm512_clmulepi64_epi128(a, k_lanes, 0x00),
                                         _mm512_clmulepi64_epi128(a, k_lanes, 0x11));
  const __m256i halves = _mm256_xor_si256(_mm512_maskz_extracti64x4_epi64(0xFF, moved, 0),
                                          _mm512_maskz_extracti64x4_epi64(0xFF, moved, 1));
  const __m128i piece =
      _mm_ternarylogic_epi64(_mm256_castsi256_si128(halves), _mm256_extracti128_si256(halves, 1),
                             _mm512_maskz_extracti32x4_epi32(0xF, a, 3), 0x96);
  // The piece's checksum from a zero register is the register before data;
  // the fewer than 64 bytes left go to the tables.
  return checksum_finish128<g>(
      piece, _mm_loadu_si128(reinterpret_cast<const __m128i*>(checksum_lane_reverse)), data, size);
}

KORRIN_TARGET_END

// The 512-bit fold; inputs under 256 bytes go to the 256-bit one, which every
// processor with this one has.
template <uint32_t g>
uint32_t checksum_fold_vpclmul512(uint32_t crc, const unsigned char* data, size_t size) {
  if (size < 256) return checksum_fold_vpclmul<g>(crc, data, size);
  return checksum_vpclmul512_folded<g>(crc, data, size);
}

}  // namespace korrin

#endif  // KORRIN_CHECKSUM_FOLD_X86

#endif  // KORRIN_OGG_CHECKSUM_FOLD_X86_H_
