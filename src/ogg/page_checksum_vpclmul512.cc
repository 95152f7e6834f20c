// The page checksum by carry-less multiplication of 512-bit registers, for
// x86 processors with AVX-512 (F, BW and VL) and VPCLMULQDQ. Only the functions
// inside the target region use those instructions, so this file is safe to
// build for any x86-64 processor; page_checksum_vpclmul512_supported tells at
// run time whether they may be called.
//
// The arithmetic is that of page_checksum_clmul: a 128-bit piece
// A = H * x^64 + L standing D bits before a later piece has the residue of
//   H * (x^(D+64) mod P) + L * (x^D mod P),
// which is added to that piece. A 512-bit register holds four pieces side by
// side, the earliest in its lowest lane, and one instruction multiplies all
// four. Four registers are folded side by side, 256 bytes a step, so the
// multiplications of one step do not wait for those of the step before.
#include "base/target_region.h"
#include "ogg/cpu_features.h"
#include "ogg/page.h"
#include "ogg/page_checksum_power.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KORRIN_PAGE_CHECKSUM_VPCLMUL512 1
#endif

namespace korrin {

#if KORRIN_PAGE_CHECKSUM_VPCLMUL512

namespace {

constexpr size_t step_size = 256;
constexpr size_t register_size = 64;

// The fold constants of a distance of D bits: x^D mod P and x^(D+64) mod P.
template <size_t d>
struct fold_distance {
  static constexpr long long low = static_cast<long long>(x_power_mod(d));
  static constexpr long long high = static_cast<long long>(x_power_mod(d + 64));
};

KORRIN_TARGET_BEGIN("avx512f,avx512bw,avx512vl,vpclmulqdq,pclmul,sse4.1")

// The byte order of every lane reversed. It is loaded from memory, and lanes
// are taken out with masked extracts, because GCC 12's headers leave a
// register uninitialised in the broadcast, the unmasked extracts and the
// casts built on them, which -Wall reports in unoptimised builds.
alignas(64) constexpr unsigned char lane_reverse[64] = {
    15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3,  2,  1,  0,  15, 14, 13, 12, 11, 10,
    9,  8,  7,  6,  5,  4,  3,  2,  1,  0,  15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,
    3,  2,  1,  0,  15, 14, 13, 12, 11, 10, 9,  8,  7,  6,  5,  4,  3,  2,  1,  0};

// Each lane holds the polynomial of 16 bytes with the first byte's top bit
// as the lane's bit 127: the bytes of each lane reversed.
inline __m512i load_pieces(const unsigned char* p, __m512i reverse) {
  return _mm512_shuffle_epi8(_mm512_loadu_si512(p), reverse);
}

// Every lane moved D bits on: the constants of D in each lane.
template <size_t d>
inline __m512i fold_constants() {
  return _mm512_set_epi64(fold_distance<d>::high, fold_distance<d>::low, fold_distance<d>::high,
                          fold_distance<d>::low, fold_distance<d>::high, fold_distance<d>::low,
                          fold_distance<d>::high, fold_distance<d>::low);
}

// a folded by the distance of constants and added to b: both products and b
// summed in one three-way XOR.
inline __m512i fold_into(__m512i a, __m512i constants, __m512i b) {
  return _mm512_ternarylogic_epi64(_mm512_clmulepi64_epi128(a, constants, 0x00),
                                   _mm512_clmulepi64_epi128(a, constants, 0x11), b, 0x96);
}

// size >= step_size.
uint32_t checksum_folded(uint32_t crc, const unsigned char* data, size_t size) {
  const __m512i reverse = _mm512_loadu_si512(lane_reverse);
  const __m512i k2048 = fold_constants<8 * step_size>();
  const __m512i k512 = fold_constants<8 * register_size>();
  // The register enters as if added to the first four bytes: the top of the
  // lowest lane.
  __m512i a0 = _mm512_xor_si512(
      load_pieces(data, reverse),
      _mm512_setr_epi32(0, 0, 0, static_cast<int>(crc), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
  __m512i a1 = load_pieces(data + 64, reverse);
  __m512i a2 = load_pieces(data + 128, reverse);
  __m512i a3 = load_pieces(data + 192, reverse);
  data += step_size;
  size -= step_size;
  while (size >= step_size) {
    a0 = fold_into(a0, k2048, load_pieces(data, reverse));
    a1 = fold_into(a1, k2048, load_pieces(data + 64, reverse));
    a2 = fold_into(a2, k2048, load_pieces(data + 128, reverse));
    a3 = fold_into(a3, k2048, load_pieces(data + 192, reverse));
    data += step_size;
    size -= step_size;
  }
  __m512i a = fold_into(a0, k512, a1);
  a = fold_into(a, k512, a2);
  a = fold_into(a, k512, a3);
  while (size >= register_size) {
    a = fold_into(a, k512, load_pieces(data, reverse));
    data += register_size;
    size -= register_size;
  }
  // The four lanes folded into the highest one leave one piece: lane i
  // stands (3 - i) * 128 bits before it.
  const __m512i k_lanes = _mm512_set_epi64(0, 0, fold_distance<128>::high, fold_distance<128>::low,
                                           fold_distance<256>::high, fold_distance<256>::low,
                                           fold_distance<384>::high, fold_distance<384>::low);
  const __m512i moved = _mm512_xor_si512(_mm512_clmulepi64_epi128(a, k_lanes, 0x00),
                                         _mm512_clmulepi64_epi128(a, k_lanes, 0x11));
  const __m256i halves = _mm256_xor_si256(_mm512_maskz_extracti64x4_epi64(0xFF, moved, 0),
                                          _mm512_maskz_extracti64x4_epi64(0xFF, moved, 1));
  const __m128i piece =
      _mm_ternarylogic_epi64(_mm256_castsi256_si128(halves), _mm256_extracti128_si256(halves, 1),
                             _mm512_maskz_extracti32x4_epi32(0xF, a, 3), 0x96);
  // The piece, as 16 bytes in input order, has the residue of all the input
  // before data, so its checksum from a zero register is the register; the
  // fewer than 64 bytes left go to the 128-bit fold and the tables.
  unsigned char folded[16];
  _mm_storeu_si128(
      reinterpret_cast<__m128i*>(folded),
      _mm_shuffle_epi8(piece, _mm_loadu_si128(reinterpret_cast<const __m128i*>(lane_reverse))));
  crc = page_checksum_slicing16(0, folded, sizeof folded);
  return page_checksum_clmul(crc, data, size);
}

KORRIN_TARGET_END

}  // namespace

bool page_checksum_vpclmul512_supported() {
  return page_checksum_vpclmul_supported() && cpu_avx512_usable();
}

uint32_t page_checksum_vpclmul512(uint32_t crc, const unsigned char* data, size_t size) {
  // Every processor with this form has the 256-bit one, which takes the
  // inputs too short for a whole step.
  if (size < step_size) return page_checksum_vpclmul(crc, data, size);
  return checksum_folded(crc, data, size);
}

#else  // no AVX-512 on this processor family

KORRIN_CHECKSUM_FORM_ABSENT(page_checksum_vpclmul512, page_checksum_vpclmul)

#endif

}  // namespace korrin
