// The page checksum of large inputs by reduction modulo a sparse multiple of
// the polynomial, for x86 processors with AVX2 (and PCLMULQDQ for the part
// left over). Only the functions inside the target region use the extra
// instructions, so this file is safe to build for any x86-64 processor;
// page_checksum_sparse_supported tells at run time whether they may be called.
//
// Arithmetic: take the input as 16-byte units u_0 .. u_{n-1}, the first unit
// the highest power of z = x^128, so the input is the sum of u_i z^(n-1-i).
// The polynomial Q(z) = z^300 + z^155 + z^117 + z^89 + 1 is a multiple of
// P = x^32 + 0x04C11DB7 (checked below at compile time), so
//   z^300 = z^155 + z^117 + z^89 + 1   (mod P),
// and a unit that stands 300 or more places before the end can be replaced by
// its own copies 145, 183, 211 and 300 places further on without changing the
// residue. Done in input order, the value that unit i ends up with is
//   r_i = u_i ^ r_{i-145} ^ r_{i-183} ^ r_{i-211} ^ r_{i-300},
// only additions (XORs) of earlier results, 32 bytes at a time with AVX2 and
// no multiplication at all. The last 300 units (4800 bytes) then hold a value
// with the residue of the whole input, whose checksum the carry-less fold
// computes. On processors where the fold is the limit, this moves large
// inputs faster than the fold alone; below about 32 KiB the 4800 bytes left
// over cost more than the XORs save, so smaller inputs go to the fold.
#include <cstring>
#include <memory>
#include <new>

#include "base/target_region.h"
#include "ogg/checksum_fold.h"
#include "ogg/cpu_features.h"
#include "ogg/page.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KORRIN_PAGE_CHECKSUM_SPARSE 1
#endif

namespace korrin {

#if KORRIN_PAGE_CHECKSUM_SPARSE

namespace {

// The lags of the recurrence in bytes: 16 times the unit distances, so every
// 16-byte half of a 32-byte load is 16-byte aligned within the scratch area.
constexpr size_t lag1 = 145 * 16;
constexpr size_t lag2 = 183 * 16;
constexpr size_t lag3 = 211 * 16;
constexpr size_t span = 300 * 16;  // the longest lag, and the size of the remainder

static_assert((checksum_x_power(page_checksum_generator, 8 * span) ^
               checksum_x_power(page_checksum_generator, 8 * (span - lag1)) ^
               checksum_x_power(page_checksum_generator, 8 * (span - lag2)) ^
               checksum_x_power(page_checksum_generator, 8 * (span - lag3)) ^ 1u) == 0,
              "the recurrence's polynomial must be a multiple of the checksum polynomial");

// Inputs are reduced a piece of at most this many bytes at a time, each piece
// a whole checksum computation continuing the register of the one before.
constexpr size_t piece_size = 64 * 1024;

// The fold is faster below this size.
constexpr size_t sparse_min_size = 32 * 1024;
static_assert(sparse_min_size >= span + 64 && piece_size >= sparse_min_size);

// The reduced values of a piece, after span zero bytes that stand for the
// values before the first unit. The zero bytes are never written.
struct scratch_area {
  alignas(64) unsigned char bytes[span + piece_size];
};
// Each thread's area is allocated at its first large input, not held in
// thread-local storage itself: that storage is cleared for each new thread
// by the thread that creates it, so 70 KiB there would cost the creating
// thread 18 page faults for every thread it starts, one after another, and
// most threads never see an input this large.
thread_local std::unique_ptr<scratch_area> scratch;

KORRIN_TARGET_BEGIN("avx2")

inline __m256i load32(const unsigned char* p) {
  return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

inline __m128i load16(const unsigned char* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// One piece, span + 32 <= size <= piece_size.
uint32_t checksum_piece(scratch_area* area, uint32_t crc, const unsigned char* data, size_t size) {
  unsigned char* r = area->bytes + span;
  // The reduced part is a whole number of 32-byte vectors; the remainder is
  // the span bytes after it, and the fewer than 32 bytes after that are
  // folded on after the remainder's checksum.
  const size_t reduced = (size - span) / 32 * 32;
  // The register enters as if added to the first four bytes.
  const __m256i first =
      _mm256_setr_epi32(static_cast<int>(__builtin_bswap32(crc)), 0, 0, 0, 0, 0, 0, 0);
  // Before the first value every source is one of the zero bytes.
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(r), _mm256_xor_si256(load32(data), first));
  for (size_t i = 32; i < reduced; i += 32) {
    __m256i v = _mm256_xor_si256(load32(data + i), load32(r + i - span));
    v = _mm256_xor_si256(v, _mm256_xor_si256(load32(r + i - lag3), load32(r + i - lag2)));
    v = _mm256_xor_si256(v, load32(r + i - lag1));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(r + i), v);
  }
  // The last span bytes are not replaced, so they only receive copies: the
  // value at reduced + j takes lag k's term only while j < lag k, as the
  // source must lie in the reduced part. The boundaries are multiples of 16.
  alignas(32) unsigned char remainder[span];
  const unsigned char* in = data + reduced;
  const unsigned char* at = r + reduced;
  size_t j = 0;
  for (; j < lag1; j += 16) {
    __m128i v = _mm_xor_si128(load16(in + j), load16(at + j - span));
    v = _mm_xor_si128(v, _mm_xor_si128(load16(at + j - lag3), load16(at + j - lag2)));
    v = _mm_xor_si128(v, load16(at + j - lag1));
    _mm_store_si128(reinterpret_cast<__m128i*>(remainder + j), v);
  }
  for (; j < lag2; j += 16) {
    __m128i v = _mm_xor_si128(load16(in + j), load16(at + j - span));
    v = _mm_xor_si128(v, _mm_xor_si128(load16(at + j - lag3), load16(at + j - lag2)));
    _mm_store_si128(reinterpret_cast<__m128i*>(remainder + j), v);
  }
  for (; j < lag3; j += 16) {
    __m128i v = _mm_xor_si128(load16(in + j), load16(at + j - span));
    v = _mm_xor_si128(v, load16(at + j - lag3));
    _mm_store_si128(reinterpret_cast<__m128i*>(remainder + j), v);
  }
  for (; j < span; j += 16) {
    _mm_store_si128(reinterpret_cast<__m128i*>(remainder + j),
                    _mm_xor_si128(load16(in + j), load16(at + j - span)));
  }
  // The remainder has the residue of everything before data + reduced + span
  // (the register included), so its checksum from a zero register is the
  // register there.
  crc = page_checksum_clmul(0, remainder, span);
  return page_checksum_clmul(crc, data + reduced + span, size - reduced - span);
}

KORRIN_TARGET_END

}  // namespace

bool page_checksum_sparse_supported() {
  return page_checksum_clmul_supported() && cpu_avx2_usable();
}

uint32_t page_checksum_sparse(uint32_t crc, const unsigned char* data, size_t size) {
  if (size < sparse_min_size) return page_checksum_clmul(crc, data, size);
  if (scratch == nullptr) {
    scratch.reset(new (std::nothrow) scratch_area);
    if (scratch == nullptr) return page_checksum_clmul(crc, data, size);  // the same value, slower
    std::memset(scratch->bytes, 0, span);
  }
  scratch_area* area = scratch.get();
  while (size > 0) {
    size_t n = size < piece_size ? size : piece_size;
    // A short last piece would pay for the remainder without the gain.
    if (n < sparse_min_size) return page_checksum_clmul(crc, data, n);
    crc = checksum_piece(area, crc, data, n);
    data += n;
    size -= n;
  }
  return crc;
}

#else  // no AVX2 on this processor family

KORRIN_CHECKSUM_FORM_ABSENT(page_checksum_sparse, page_checksum_clmul)

#endif

}  // namespace korrin
