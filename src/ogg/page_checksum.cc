// The table forms of the page checksum, and the choice among all its forms.
// Each must give the result of page_checksum_bytewise, the table definition,
// on every input.
#include <atomic>

#include "ogg/checksum_fold.h"
#include "ogg/page.h"

namespace korrin {
namespace {

// The form of large inputs; see checksum_large_form.
std::atomic<checksum_function> large_checksum{nullptr};

}  // namespace

checksum_function page_checksum_choose(const cpu_features& features) {
  // The widest fold is the fastest where it exists; where the widest is the
  // 128-bit one, the XOR reduction beats it on large inputs.
  if (features.pclmulqdq && features.avx2 && !features.vpclmulqdq) return page_checksum_sparse;
  return checksum_fold_choose<checksum_function>(features, {.tables = page_checksum_slicing16,
                                                            .clmul = page_checksum_clmul,
                                                            .vpclmul = page_checksum_vpclmul,
                                                            .vpclmul512 = page_checksum_vpclmul512,
                                                            .pmull = page_checksum_pmull});
}

void page_checksum_force(checksum_function form) {
  large_checksum.store(form, std::memory_order_relaxed);
}

uint32_t page_checksum_slicing(uint32_t crc, const unsigned char* data, size_t size) {
  return checksum_slicing8<page_checksum_generator>(crc, data, size);
}

uint32_t page_checksum_slicing16(uint32_t crc, const unsigned char* data, size_t size) {
  return checksum_slicing16<page_checksum_generator>(crc, data, size);
}

// The processor is asked once; small inputs (page headers, short pages) stay
// on the tables, where the fold would not pay for its set-up.
uint32_t page_checksum(uint32_t crc, const unsigned char* data, size_t size) {
  if (size < checksum_fold_min_size) return page_checksum_slicing16(crc, data, size);
  return checksum_large_form(large_checksum, page_checksum_choose)(crc, data, size);
}

}  // namespace korrin
