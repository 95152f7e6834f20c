// Every form of the FLAC frame checksum, each called directly, against the
// polynomial x^16 + x^15 + x^2 + 1 divided one bit at a time: every length
// from 0 to 1000 at every alignment from 0 to 63, large inputs at every
// alignment, split calls, and the choice of form for every feature set.
#include "flac/flac_crc16.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "flac/flac_format.h"
#include "ogg/checksum_fold.h"
#include "support/checksum_forms.h"
#include "support/exact_block.h"

namespace korrin {
namespace {

// The checksum's definition, one input bit at a time: the register shifts
// left, and where the bit leaving it differs from the input bit the low
// terms of the polynomial (0x8005) are added.
uint16_t bitwise_crc16(uint16_t crc, const unsigned char* data, size_t size) {
  uint32_t r = crc;
  for (size_t i = 0; i < size; ++i) {
    for (int bit = 7; bit >= 0; --bit) {
      const uint32_t in = (data[i] >> bit) & 1u;
      const uint32_t out = (r >> 15) & 1u;
      r = (r << 1) & 0xFFFFu;
      if ((in ^ out) != 0) r ^= 0x8005u;
    }
  }
  return static_cast<uint16_t>(r);
}

struct crc16_form {
  const char* name;
  flac_crc16_function crc16;
  bool (*supported)();
};

bool always() { return true; }

const std::vector<crc16_form>& forms() {
  static const std::vector<crc16_form> all = {
      {"Tables", flac_crc16_forms.tables, always},
      {"Clmul", flac_crc16_forms.clmul, checksum_fold_clmul_usable},
      {"Vpclmul", flac_crc16_forms.vpclmul, checksum_fold_vpclmul_usable},
      {"Vpclmul512", flac_crc16_forms.vpclmul512, checksum_fold_vpclmul512_usable},
      {"Pmull", flac_crc16_forms.pmull, checksum_fold_pmull_usable},
  };
  return all;
}

class FlacCrc16Form : public ::testing::TestWithParam<crc16_form> {
 protected:
  void SetUp() override {
    if (!GetParam().supported()) {
      GTEST_SKIP() << "flac_crc16 form " << GetParam().name << " cannot run on this processor";
    }
  }
};

INSTANTIATE_TEST_SUITE_P(EveryForm, FlacCrc16Form, ::testing::ValuesIn(forms()),
                         [](const ::testing::TestParamInfo<crc16_form>& info) {
                           return std::string(info.param.name);
                         });

using testing::exact_block;

std::vector<unsigned char> random_bytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<unsigned char> data(size);
  for (auto& b : data) b = static_cast<unsigned char>(random());
  return data;
}

TEST_P(FlacCrc16Form, KnownAnswers) {
  // CRC-16/UMTS (this polynomial, register 0, no reflection, no final XOR)
  // of "123456789" is 0xFEE8; with those two bytes appended the checksum is 0.
  const unsigned char check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9', 0xFE, 0xE8};
  EXPECT_EQ(GetParam().crc16(0, check, 9), 0xFEE8);
  EXPECT_EQ(GetParam().crc16(0, check, sizeof check), 0);
  EXPECT_EQ(GetParam().crc16(0, nullptr, 0), 0);
  EXPECT_EQ(GetParam().crc16(0xBEEF, nullptr, 0), 0xBEEF);
}

TEST_P(FlacCrc16Form, EveryLengthUpTo1000AtEveryAlignment) {
  const std::vector<unsigned char> source = random_bytes(64 + 1000, 1000);
  const crc16_form& form = GetParam();
  std::mt19937 random(16);
  for (size_t alignment = 0; alignment < 64; ++alignment) {
    // Register 0 at even alignments (as every frame starts), another at odd.
    const uint16_t start = alignment % 2 == 0 ? 0 : static_cast<uint16_t>(random() | 1u);
    uint16_t expected = start;
    for (size_t n = 0; n <= 1000; ++n) {
      if (n > 0) expected = bitwise_crc16(expected, &source[alignment + n - 1], 1);
      auto block = exact_block(alignment, n);
      ASSERT_NE(block, nullptr);
      unsigned char* data = block.get() + alignment;
      if (n > 0) std::memcpy(data, source.data() + alignment, n);
      if (form.crc16(start, data, n) != expected) {
        FAIL() << form.name << ": alignment " << alignment << ", length " << n;
      }
    }
  }
}

// Lengths around each form's steps (64, 128, 256 bytes) from a few KiB up,
// the size of a typical frame, and inputs of several hundred KiB.
constexpr size_t large_sizes[] = {4095, 4096, 4097, 18437, 65536 + 255, 200003, 1048576 + 61};

TEST_P(FlacCrc16Form, LargeInputsAtEveryAlignment) {
  const crc16_form& form = GetParam();
  for (size_t size : large_sizes) {
    const std::vector<unsigned char> source = random_bytes(size, static_cast<uint32_t>(size));
    const uint16_t expected = bitwise_crc16(0, source.data(), size);
    const uint16_t expected_from = bitwise_crc16(0x1D0F, source.data(), size);
    for (size_t alignment = 0; alignment < 64; ++alignment) {
      auto block = exact_block(alignment, size);
      ASSERT_NE(block, nullptr);
      unsigned char* data = block.get() + alignment;
      std::memcpy(data, source.data(), size);
      EXPECT_EQ(form.crc16(0, data, size), expected)
          << form.name << ": alignment " << alignment << ", length " << size;
      EXPECT_EQ(form.crc16(0x1D0F, data, size), expected_from)
          << form.name << ": from 0x1D0F, alignment " << alignment << ", length " << size;
    }
  }
}

TEST_P(FlacCrc16Form, SplitCallsContinueTheRegister) {
  const std::vector<unsigned char> data = random_bytes(5000, 5000);
  const uint16_t expected = bitwise_crc16(0, data.data(), data.size());
  const crc16_form& form = GetParam();
  for (const crc16_form& other : forms()) {
    if (!other.supported()) continue;
    for (size_t split = 0; split <= data.size(); split += split < 300 ? 1 : 97) {
      const size_t rest = data.size() - split;
      const uint16_t head_here = other.crc16(form.crc16(0, data.data(), split), &data[split], rest);
      const uint16_t tail_here = form.crc16(other.crc16(0, data.data(), split), &data[split], rest);
      if (head_here != expected || tail_here != expected) {
        FAIL() << form.name << " and " << other.name << ": split at " << split;
      }
    }
  }
}

// flac_crc16 itself, through the choice this processor makes.
TEST(FlacCrc16Chosen, AgreesWithTheBitwiseDivision) {
  for (size_t size : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{65}, size_t{1000},
                      size_t{18437}, size_t{200003}}) {
    const std::vector<unsigned char> data = random_bytes(size, static_cast<uint32_t>(size) + 7);
    EXPECT_EQ(flac_crc16(data.data(), static_cast<int64_t>(size)),
              bitwise_crc16(0, data.data(), size))
        << size;
  }
  const unsigned char byte = 0x42;
  EXPECT_EQ(flac_crc16(&byte, -1), 0);
}

// The checksum as a fold of pieces: the pieces' folds combined in order are
// the bitwise checksum of the whole, for pieces of no bytes, one byte, a
// page's most (65,025) and more than the shift tables' 65,535 at once; and
// a frame with its footer folds to 0 exactly when the footer holds.
TEST(FlacCrc16Folds, PiecesCombineIntoTheWholesChecksum) {
  const std::vector<unsigned char> data = random_bytes(300000, 99);
  const std::vector<std::vector<int32_t>> splits = {
      {0, 300000},        {1, 299999},
      {299999, 1, 0},     {65025, 65025, 65025, 65025, 39900},
      {70000, 0, 230000}, {17, 4096, 255, 510, 295122}};
  for (const std::vector<int32_t>& split : splits) {
    uint32_t fold = 0;
    size_t at = 0;
    for (int32_t size : split) {
      fold = flac_crc16_folds.combine(fold, flac_crc16_folds.fold(data.data() + at, size), size);
      at += static_cast<size_t>(size);
    }
    ASSERT_EQ(at, data.size());
    EXPECT_EQ(fold, bitwise_crc16(0, data.data(), data.size())) << split.size();
  }
  std::vector<unsigned char> frame = random_bytes(4610, 5);
  const uint16_t footer = bitwise_crc16(0, frame.data(), frame.size());
  frame.push_back(static_cast<unsigned char>(footer >> 8));
  frame.push_back(static_cast<unsigned char>(footer));
  const int32_t size = static_cast<int32_t>(frame.size());
  EXPECT_EQ(flac_crc16_folds.combine(flac_crc16_folds.fold(frame.data(), 1000),
                                     flac_crc16_folds.fold(frame.data() + 1000, size - 1000),
                                     size - 1000),
            0u);
  frame.back() ^= 0x10;
  EXPECT_NE(flac_crc16_folds.fold(frame.data(), size), 0u);
}

constexpr int feature_set_count = testing::checksum_feature_set_count;
using testing::checksum_feature_set;

// The choice of the large-input form, as a function of what the processor
// has, for every combination of features.
TEST(FlacCrc16Choice, EveryFeatureSetChoosesItsForm) {
  const checksum_fold_forms<flac_crc16_function>& f = flac_crc16_forms;
  for (int bits = 0; bits < feature_set_count; ++bits) {
    const cpu_features has = checksum_feature_set(bits);
    flac_crc16_function expected = f.tables;
    if (has.pmull) expected = f.pmull;
    if (has.pclmulqdq) expected = f.clmul;
    if (has.pclmulqdq && has.avx2 && has.vpclmulqdq) {
      expected = has.avx512 ? f.vpclmul512 : f.vpclmul;
    }
    EXPECT_EQ(flac_crc16_choose(has), expected) << "feature set " << bits;
  }
}

// The folds this processor can run follow what it has, and the choice for
// it is one of them (or the tables).
TEST(FlacCrc16Choice, ChoiceHereIsAFormThatRunsHere) {
  const cpu_features here = cpu_detect_features();
  EXPECT_EQ(checksum_fold_clmul_usable(), here.pclmulqdq);
  EXPECT_EQ(checksum_fold_vpclmul_usable(), here.pclmulqdq && here.avx2 && here.vpclmulqdq);
  EXPECT_EQ(checksum_fold_vpclmul512_usable(),
            here.pclmulqdq && here.avx2 && here.vpclmulqdq && here.avx512);
  EXPECT_EQ(checksum_fold_pmull_usable(), here.pmull);
  const flac_crc16_function chosen = flac_crc16_choose(here);
  bool runs = false;
  for (const crc16_form& form : forms()) runs = runs || (form.crc16 == chosen && form.supported());
  EXPECT_TRUE(runs);
}

}  // namespace
}  // namespace korrin
