#include "support/checksum_forms.h"

#include <gtest/gtest.h>

namespace korrin::testing {
namespace {

bool always() { return true; }

}  // namespace

const std::vector<checksum_form>& checksum_forms() {
  static const std::vector<checksum_form> forms = {
      {"page_checksum_bytewise", "Bytewise", page_checksum_bytewise, always, "nothing"},
      {"page_checksum_slicing", "Slicing8", page_checksum_slicing, always, "nothing"},
      {"page_checksum_slicing16", "Slicing16", page_checksum_slicing16, always, "nothing"},
      {"page_checksum_clmul", "Clmul", page_checksum_clmul, page_checksum_clmul_supported,
       "an x86 processor with PCLMULQDQ and SSE4.1"},
      {"page_checksum_sparse", "Sparse", page_checksum_sparse, page_checksum_sparse_supported,
       "an x86 processor with PCLMULQDQ, SSE4.1 and AVX2"},
      {"page_checksum_vpclmul", "Vpclmul", page_checksum_vpclmul, page_checksum_vpclmul_supported,
       "an x86 processor with VPCLMULQDQ, PCLMULQDQ, SSE4.1 and AVX2"},
      {"page_checksum_vpclmul512", "Vpclmul512", page_checksum_vpclmul512,
       page_checksum_vpclmul512_supported,
       "an x86 processor with AVX-512 F, BW and VL, VPCLMULQDQ, PCLMULQDQ, SSE4.1 and AVX2"},
      {"page_checksum_pmull", "Pmull", page_checksum_pmull, page_checksum_pmull_supported,
       "an arm64 processor with PMULL"},
      {"page_checksum", "Chosen", page_checksum, always, "nothing"},
  };
  return forms;
}

std::vector<checksum_form> supported_checksum_forms() {
  std::vector<checksum_form> supported;
  for (const checksum_form& form : checksum_forms()) {
    if (form.supported()) supported.push_back(form);
  }
  return supported;
}

const checksum_form* find_checksum_form(checksum_function checksum) {
  for (const checksum_form& form : checksum_forms()) {
    if (form.checksum == checksum) return &form;
  }
  return nullptr;
}

std::string checksum_form_name(const ::testing::TestParamInfo<checksum_form>& info) {
  return info.param.label;
}

std::string checksum_form_skip_message(const checksum_form& form) {
  return std::string(form.name) + " is not tested here: it needs " + form.needs;
}

cpu_features checksum_feature_set(int bits) {
  cpu_features features;
  features.pclmulqdq = (bits & 1) != 0;
  features.avx2 = (bits & 2) != 0;
  features.vpclmulqdq = (bits & 4) != 0;
  features.pmull = (bits & 8) != 0;
  features.avx512 = (bits & 16) != 0;
  return features;
}

}  // namespace korrin::testing
