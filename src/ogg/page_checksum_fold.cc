// The page checksum's carry-less folds: the checksum engine's folds for the
// page checksum's generator, each where its processor family has it and the
// form it falls back to elsewhere.
#include "base/target_region.h"
#include "ogg/checksum_fold.h"
#include "ogg/checksum_fold_arm64.h"
#include "ogg/checksum_fold_x86.h"
#include "ogg/page.h"

namespace korrin {

#if KORRIN_CHECKSUM_FOLD_X86

bool page_checksum_clmul_supported() { return checksum_fold_clmul_usable(); }
bool page_checksum_vpclmul_supported() { return checksum_fold_vpclmul_usable(); }
bool page_checksum_vpclmul512_supported() { return checksum_fold_vpclmul512_usable(); }

uint32_t page_checksum_clmul(uint32_t crc, const unsigned char* data, size_t size) {
  return checksum_fold_clmul<page_checksum_generator>(crc, data, size);
}

uint32_t page_checksum_vpclmul(uint32_t crc, const unsigned char* data, size_t size) {
  return checksum_fold_vpclmul<page_checksum_generator>(crc, data, size);
}

uint32_t page_checksum_vpclmul512(uint32_t crc, const unsigned char* data, size_t size) {
  return checksum_fold_vpclmul512<page_checksum_generator>(crc, data, size);
}

#else  // no carry-less multiply on this processor family

KORRIN_CHECKSUM_FORM_ABSENT(page_checksum_clmul, page_checksum_slicing16)
KORRIN_CHECKSUM_FORM_ABSENT(page_checksum_vpclmul, page_checksum_clmul)
KORRIN_CHECKSUM_FORM_ABSENT(page_checksum_vpclmul512, page_checksum_vpclmul)

#endif

#if KORRIN_CHECKSUM_FOLD_ARM64

bool page_checksum_pmull_supported() { return checksum_fold_pmull_usable(); }

uint32_t page_checksum_pmull(uint32_t crc, const unsigned char* data, size_t size) {
  return checksum_fold_pmull<page_checksum_generator>(crc, data, size);
}

#else  // no PMULL on this processor family

KORRIN_CHECKSUM_FORM_ABSENT(page_checksum_pmull, page_checksum_slicing16)

#endif

}  // namespace korrin
