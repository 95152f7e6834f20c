// The page checksum by carry-less multiplication, for x86 processors with
// PCLMULQDQ. Only the functions inside the target region use the extra
// instructions, so this file is safe to build for any x86-64 processor;
// page_checksum_clmul_supported tells at run time whether they may be called.
//
// Arithmetic: the bytes are a polynomial over GF(2), the first byte's top bit
// the highest power, and the checksum of a message M with register c is
// (c * x^(8n) + M * x^32) mod P, P = x^32 + 0x04C11DB7. Only the residue of M
// modulo P matters, so a 128-bit piece A = H * x^64 + L that stands D bits
// before the end of the input may be replaced by
//   H * (x^(D+64) mod P) + L * (x^D mod P),
// a value below x^96 with the same residue, which the carry-less products of
// two 64-bit halves by 32-bit constants give directly. Folding piece after
// piece into the next leaves one 128-bit value with the residue of the whole
// input; its checksum, and that of the bytes that do not fill a piece, are
// left to the tables.
#include "base/target_region.h"
#include "ogg/cpu_features.h"
#include "ogg/page.h"
#include "ogg/page_checksum_power.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KORRIN_PAGE_CHECKSUM_CLMUL 1
#endif

namespace korrin {

#if KORRIN_PAGE_CHECKSUM_CLMUL

namespace {

// Four pieces are folded side by side, so the multiplications of one step do
// not wait for those of the step before; each then moves 512 bits.
constexpr uint64_t fold512_low = x_power_mod(512);
constexpr uint64_t fold512_high = x_power_mod(512 + 64);
constexpr uint64_t fold128_low = x_power_mod(128);
constexpr uint64_t fold128_high = x_power_mod(128 + 64);

KORRIN_TARGET_BEGIN("pclmul,sse4.1")

// A lane holds the polynomial of 16 bytes with the first byte's top bit as
// bit 127: the bytes in reverse order of a plain little-endian load.
inline __m128i load_piece(const unsigned char* p, __m128i reverse) {
  return _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), reverse);
}

// constants holds x^D mod P in its low half and x^(D+64) mod P in its high
// half; the result has the residue of a * x^D.
inline __m128i fold(__m128i a, __m128i constants) {
  return _mm_xor_si128(_mm_clmulepi64_si128(a, constants, 0x00),
                       _mm_clmulepi64_si128(a, constants, 0x11));
}

uint32_t checksum_folded(uint32_t crc, const unsigned char* data, size_t size) {
  const __m128i reverse = _mm_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  const __m128i k512 =
      _mm_set_epi64x(static_cast<long long>(fold512_high), static_cast<long long>(fold512_low));
  const __m128i k128 =
      _mm_set_epi64x(static_cast<long long>(fold128_high), static_cast<long long>(fold128_low));
  // The register enters as if added to the first four bytes (size >= 64).
  __m128i a0 =
      _mm_xor_si128(load_piece(data, reverse), _mm_set_epi32(static_cast<int>(crc), 0, 0, 0));
  __m128i a1 = load_piece(data + 16, reverse);
  __m128i a2 = load_piece(data + 32, reverse);
  __m128i a3 = load_piece(data + 48, reverse);
  data += 64;
  size -= 64;
  while (size >= 64) {
    a0 = _mm_xor_si128(fold(a0, k512), load_piece(data, reverse));
    a1 = _mm_xor_si128(fold(a1, k512), load_piece(data + 16, reverse));
    a2 = _mm_xor_si128(fold(a2, k512), load_piece(data + 32, reverse));
    a3 = _mm_xor_si128(fold(a3, k512), load_piece(data + 48, reverse));
    data += 64;
    size -= 64;
  }
  __m128i a = _mm_xor_si128(fold(a0, k128), a1);
  a = _mm_xor_si128(fold(a, k128), a2);
  a = _mm_xor_si128(fold(a, k128), a3);
  while (size >= 16) {
    a = _mm_xor_si128(fold(a, k128), load_piece(data, reverse));
    data += 16;
    size -= 16;
  }
  // The folded value, as 16 bytes in input order, has the residue of all the
  // input before data, so its checksum from a zero register is the register.
  unsigned char folded[16];
  _mm_storeu_si128(reinterpret_cast<__m128i*>(folded), _mm_shuffle_epi8(a, reverse));
  crc = page_checksum_slicing16(0, folded, sizeof folded);
  return page_checksum_slicing16(crc, data, size);
}

KORRIN_TARGET_END

}  // namespace

bool page_checksum_clmul_supported() { return cpu_pclmulqdq_usable(); }

uint32_t page_checksum_clmul(uint32_t crc, const unsigned char* data, size_t size) {
  if (size < 64) return page_checksum_slicing16(crc, data, size);
  return checksum_folded(crc, data, size);
}

#else  // no carry-less multiply on this processor family

KORRIN_CHECKSUM_FORM_ABSENT(page_checksum_clmul, page_checksum_slicing16)

#endif

}  // namespace korrin
