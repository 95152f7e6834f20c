#include "flac/flac_crc16.h"

#include <atomic>

#include "flac/flac_format.h"
#include "ogg/checksum_fold_arm64.h"
#include "ogg/checksum_fold_x86.h"

namespace korrin {
namespace {

// x^32 + 0x80050000 = x^16 * (x^16 + 0x8005): the engine's register holds
// the CRC-16 in its top half and zero in its low half.
constexpr uint32_t crc16_generator = uint32_t{0x8005} << 16;

// The engine's form on the CRC-16 register.
template <checksum_function form>
uint16_t on_register(uint16_t crc, const unsigned char* at, size_t size) {
  return static_cast<uint16_t>(form(uint32_t{crc} << 16, at, size) >> 16);
}

constexpr flac_crc16_function tables = on_register<checksum_slicing16<crc16_generator>>;

#if KORRIN_CHECKSUM_FOLD_X86
constexpr flac_crc16_function clmul = on_register<checksum_fold_clmul<crc16_generator>>;
constexpr flac_crc16_function vpclmul = on_register<checksum_fold_vpclmul<crc16_generator>>;
constexpr flac_crc16_function vpclmul512 = on_register<checksum_fold_vpclmul512<crc16_generator>>;
#else  // no carry-less multiply on this processor family
constexpr flac_crc16_function clmul = tables;
constexpr flac_crc16_function vpclmul = tables;
constexpr flac_crc16_function vpclmul512 = tables;
#endif

#if KORRIN_CHECKSUM_FOLD_ARM64
constexpr flac_crc16_function pmull = on_register<checksum_fold_pmull<crc16_generator>>;
#else  // no PMULL on this processor family
constexpr flac_crc16_function pmull = tables;
#endif

// The form of large inputs; see checksum_large_form.
std::atomic<flac_crc16_function> large_crc16{nullptr};

// a * b modulo x^16 + 0x8005, for a and b below 2^16: the product of the
// two polynomials over GF(2), then its terms from x^30 down to x^16
// reduced.
constexpr uint32_t times(uint32_t a, uint32_t b) {
  uint32_t product = 0;
  for (int32_t i = 0; i < 16; ++i) {
    if ((b >> i) & 1) product ^= a << i;
  }
  for (int32_t i = 30; i >= 16; --i) {
    if ((product >> i) & 1) product ^= uint32_t{0x18005} << (i - 16);
  }
  return product;
}

// x^(8 * k) and x^(2048 * k) modulo the polynomial, for k below 256: their
// products give x^(8 * n) for every n below 65536.
struct shift_tables {
  uint16_t bytes[256];
  uint16_t blocks[256];
};

constexpr shift_tables make_shift_tables() {
  shift_tables t{};
  uint32_t power = 1;
  for (int32_t k = 0; k < 256; ++k) {
    t.bytes[k] = static_cast<uint16_t>(power);
    power = times(power, 0x100);  // x^8
  }
  // power is now x^2048.
  uint32_t block = 1;
  for (int32_t k = 0; k < 256; ++k) {
    t.blocks[k] = static_cast<uint16_t>(block);
    block = times(block, power);
  }
  return t;
}

constexpr shift_tables shifts = make_shift_tables();

}  // namespace

const checksum_fold_forms<flac_crc16_function> flac_crc16_forms = {
    .tables = tables, .clmul = clmul, .vpclmul = vpclmul, .vpclmul512 = vpclmul512, .pmull = pmull};

flac_crc16_function flac_crc16_choose(const cpu_features& features) {
  return checksum_fold_choose(features, flac_crc16_forms);
}

uint16_t flac_crc16(const unsigned char* at, int64_t size) {
  if (size <= 0) return 0;
  const size_t n = static_cast<size_t>(size);
  if (n < checksum_fold_min_size) return tables(0, at, n);
  return checksum_large_form(large_crc16, flac_crc16_choose)(0, at, n);
}

uint32_t flac_crc16_piece(const unsigned char* at, int32_t size) { return flac_crc16(at, size); }

uint32_t flac_crc16_combine(uint32_t before, uint32_t after, int32_t after_size) {
  uint32_t shifted = before & 0xFFFF;
  for (int32_t left = after_size > 0 ? after_size : 0; left > 0 && shifted != 0;) {
    const int32_t step = left < 65535 ? left : 65535;
    shifted = times(times(shifted, shifts.bytes[step & 255]), shifts.blocks[step >> 8]);
    left -= step;
  }
  return shifted ^ (after & 0xFFFF);
}

const piece_folding flac_crc16_folds = {.fold = flac_crc16_piece, .combine = flac_crc16_combine};

}  // namespace korrin
