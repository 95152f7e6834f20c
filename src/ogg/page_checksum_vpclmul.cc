// The page checksum by carry-less multiplication of 256-bit registers, for
// x86 processors with VPCLMULQDQ and AVX2. Only the functions inside the
// target region use the extra instructions, so this file is safe to build for
// any x86-64 processor; page_checksum_vpclmul_supported tells at run time
// whether they may be called.
//
// The arithmetic is that of page_checksum_clmul: a 128-bit piece
// A = H * x^64 + L standing D bits before a later piece has the residue of
//   H * (x^(D+64) mod P) + L * (x^D mod P),
// which is added to that piece. A 256-bit register holds two pieces side by
// side, the earlier in its low lane, and one instruction multiplies both.
// Four registers are folded side by side, 128 bytes a step, so the
// multiplications of one step do not wait for those of the step before.
#include "base/target_region.h"
#include "ogg/cpu_features.h"
#include "ogg/page.h"
#include "ogg/page_checksum_power.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KORRIN_PAGE_CHECKSUM_VPCLMUL 1
#endif

namespace korrin {

#if KORRIN_PAGE_CHECKSUM_VPCLMUL

namespace {

constexpr size_t step_size = 128;

// The fold constants of a distance of D bits: x^D mod P and x^(D+64) mod P.
template <size_t d>
struct fold_distance {
  static constexpr long long low = static_cast<long long>(x_power_mod(d));
  static constexpr long long high = static_cast<long long>(x_power_mod(d + 64));
};

KORRIN_TARGET_BEGIN("avx2,vpclmulqdq,pclmul")

// Each lane holds the polynomial of 16 bytes with the first byte's top bit
// as the lane's bit 127: the bytes of each lane reversed.
inline __m256i load_pieces(const unsigned char* p, __m256i reverse) {
  return _mm256_shuffle_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), reverse);
}

// Both lanes moved D bits on, the constants of D in each lane.
template <size_t d>
inline __m256i fold_constants() {
  return _mm256_set_epi64x(fold_distance<d>::high, fold_distance<d>::low, fold_distance<d>::high,
                           fold_distance<d>::low);
}

inline __m256i fold(__m256i a, __m256i constants) {
  return _mm256_xor_si256(_mm256_clmulepi64_epi128(a, constants, 0x00),
                          _mm256_clmulepi64_epi128(a, constants, 0x11));
}

// size >= step_size.
uint32_t checksum_folded(uint32_t crc, const unsigned char* data, size_t size) {
  const __m256i reverse = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15,
                                           14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const __m256i k1024 = fold_constants<8 * step_size>();
  const __m256i k256 = fold_constants<256>();
  // The register enters as if added to the first four bytes: the top of the
  // low lane.
  __m256i a0 = _mm256_xor_si256(load_pieces(data, reverse),
                                _mm256_setr_epi32(0, 0, 0, static_cast<int>(crc), 0, 0, 0, 0));
  __m256i a1 = load_pieces(data + 32, reverse);
  __m256i a2 = load_pieces(data + 64, reverse);
  __m256i a3 = load_pieces(data + 96, reverse);
  data += step_size;
  size -= step_size;
  while (size >= step_size) {
    a0 = _mm256_xor_si256(fold(a0, k1024), load_pieces(data, reverse));
    a1 = _mm256_xor_si256(fold(a1, k1024), load_pieces(data + 32, reverse));
    a2 = _mm256_xor_si256(fold(a2, k1024), load_pieces(data + 64, reverse));
    a3 = _mm256_xor_si256(fold(a3, k1024), load_pieces(data + 96, reverse));
    data += step_size;
    size -= step_size;
  }
  __m256i a = _mm256_xor_si256(fold(a0, k256), a1);
  a = _mm256_xor_si256(fold(a, k256), a2);
  a = _mm256_xor_si256(fold(a, k256), a3);
  while (size >= 32) {
    a = _mm256_xor_si256(fold(a, k256), load_pieces(data, reverse));
    data += 32;
    size -= 32;
  }
  // The low lane folded into the high one leaves one piece.
  const __m128i k128 = _mm_set_epi64x(fold_distance<128>::high, fold_distance<128>::low);
  const __m128i low = _mm256_castsi256_si128(a);
  const __m128i piece = _mm_xor_si128(
      _mm_xor_si128(_mm_clmulepi64_si128(low, k128, 0x00), _mm_clmulepi64_si128(low, k128, 0x11)),
      _mm256_extracti128_si256(a, 1));
  // The piece, as 16 bytes in input order, has the residue of all the input
  // before data, so its checksum from a zero register is the register; the
  // fewer than 32 bytes left go to the 128-bit fold and the tables.
  unsigned char folded[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(folded),
                   _mm_shuffle_epi8(piece, _mm256_castsi256_si128(reverse)));
  crc = page_checksum_slicing16(0, folded, sizeof folded);
  return page_checksum_clmul(crc, data, size);
}

KORRIN_TARGET_END

}  // namespace

bool page_checksum_vpclmul_supported() {
  return page_checksum_clmul_supported() && cpu_vpclmulqdq_usable();
}

uint32_t page_checksum_vpclmul(uint32_t crc, const unsigned char* data, size_t size) {
  if (size < step_size) return page_checksum_clmul(crc, data, size);
  return checksum_folded(crc, data, size);
}

#else  // no VPCLMULQDQ on this processor family

KORRIN_CHECKSUM_FORM_ABSENT(page_checksum_vpclmul, page_checksum_clmul)

#endif

}  // namespace korrin
