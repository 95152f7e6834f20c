// Every form of the page checksum, each called directly, against the table
// definition: every length from 0 to 4096 at every alignment from 0 to 63,
// from non-zero registers, split into two calls, on real pages and on a long
// input with a known answer; the long-input form around each size where its
// way of working changes; and the choice of form for every feature set.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "ogg/page.h"
#include "support/checksum_forms.h"
#include "support/exact_block.h"
#include "support/page_builder.h"

namespace korrin {
namespace {

using testing::bytes;

using testing::checksum_form;

// Each test runs once per form, and is skipped, saying so, where this
// processor cannot run the form.
class PageChecksumForm : public ::testing::TestWithParam<checksum_form> {
 protected:
  void SetUp() override {
    if (!GetParam().supported()) GTEST_SKIP() << testing::checksum_form_skip_message(GetParam());
  }
};

INSTANTIATE_TEST_SUITE_P(EveryForm, PageChecksumForm,
                         ::testing::ValuesIn(testing::checksum_forms()),
                         testing::checksum_form_name);

// One table step: the definition the other forms must agree with.
uint32_t table_step(uint32_t crc, unsigned char byte) {
  return (crc << 8) ^ page_checksum_table[(crc >> 24) ^ byte];
}

using testing::exact_block;

// 200,003 bytes: three and more 64 KiB pieces, so every form takes its
// long-input path, and an odd tail. The answer is that of the bit-at-a-time
// reference.
bytes long_known_input() {
  bytes data(200003);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<unsigned char>(i * 131 + (i >> 11));
  return data;
}
constexpr uint32_t long_known_answer = 0xC60F8332u;

TEST(PageChecksumKnownAnswer, LongInputMatchesTheBitAtATimeReference) {
  const bytes data = long_known_input();
  EXPECT_EQ(testing::reference_checksum(data.data(), data.size()), long_known_answer);
}

TEST_P(PageChecksumForm, KnownAnswers) {
  const checksum_form& form = GetParam();
  const bytes digits = testing::text("123456789");
  // Polynomial 0x04C11DB7, initial register 0, no reflection, no final XOR.
  EXPECT_EQ(form.checksum(0, digits.data(), digits.size()), 0x89A1897Fu);
  EXPECT_EQ(form.checksum(0, nullptr, 0), 0u);
  EXPECT_EQ(form.checksum(0x12345678u, nullptr, 0), 0x12345678u);
  const bytes data = long_known_input();
  EXPECT_EQ(form.checksum(0, data.data(), data.size()), long_known_answer);
}

constexpr int feature_set_count = testing::checksum_feature_set_count;
using testing::checksum_feature_set;

// The choice of the large-input form, as a function of what the processor
// has, for every combination of features.
TEST(PageChecksumChoice, EveryFeatureSetChoosesItsForm) {
  for (int bits = 0; bits < feature_set_count; ++bits) {
    const cpu_features features = checksum_feature_set(bits);
    checksum_function expected = page_checksum_slicing16;
    if (features.pmull) expected = page_checksum_pmull;
    if (features.pclmulqdq) expected = page_checksum_clmul;
    if (features.pclmulqdq && features.avx2) expected = page_checksum_sparse;
    if (features.pclmulqdq && features.avx2 && features.vpclmulqdq) {
      expected = features.avx512 ? page_checksum_vpclmul512 : page_checksum_vpclmul;
    }
    const checksum_function chosen = page_checksum_choose(features);
    const testing::checksum_form* form = testing::find_checksum_form(chosen);
    ASSERT_NE(form, nullptr) << "feature set " << bits << " chose an unknown function";
    EXPECT_EQ(chosen, expected) << "feature set " << bits << " chose " << form->name;
  }
}

// Every feature set this processor can stand for (each subset of what it
// has) reaches its form through the choice, and that form gives the table's
// answer on a long input. Sets the processor cannot stand for are named.
TEST(PageChecksumChoice, ChosenFormComputesTheChecksumForEveryRunnableFeatureSet) {
  const cpu_features here = cpu_detect_features();
  const bytes data = long_known_input();
  std::string not_run;
  for (int bits = 0; bits < feature_set_count; ++bits) {
    const cpu_features features = checksum_feature_set(bits);
    const bool runnable = (here.pclmulqdq || !features.pclmulqdq) &&
                          (here.avx2 || !features.avx2) &&
                          (here.vpclmulqdq || !features.vpclmulqdq) &&
                          (here.avx512 || !features.avx512) && (here.pmull || !features.pmull);
    const checksum_function chosen = page_checksum_choose(features);
    const testing::checksum_form* form = testing::find_checksum_form(chosen);
    ASSERT_NE(form, nullptr);
    if (!runnable) {
      not_run += " " + std::to_string(bits);
      continue;
    }
    ASSERT_TRUE(form->supported()) << form->name << " chosen for feature set " << bits;
    EXPECT_EQ(chosen(0, data.data(), data.size()), long_known_answer)
        << form->name << ", feature set " << bits;
  }
  if (!not_run.empty()) {
    std::printf("Feature sets beyond this processor, not run:%s\n", not_run.c_str());
  }
}

TEST(PageChecksumChoice, SupportedFormsFollowTheDetectedFeatures) {
  const cpu_features here = cpu_detect_features();
  EXPECT_EQ(page_checksum_clmul_supported(), here.pclmulqdq);
  EXPECT_EQ(page_checksum_sparse_supported(), here.pclmulqdq && here.avx2);
  EXPECT_EQ(page_checksum_vpclmul_supported(), here.pclmulqdq && here.avx2 && here.vpclmulqdq);
  EXPECT_EQ(page_checksum_vpclmul512_supported(),
            here.pclmulqdq && here.avx2 && here.vpclmulqdq && here.avx512);
  EXPECT_EQ(page_checksum_pmull_supported(), here.pmull);
}

// Where the processor multiplies without carries, the choice takes a
// carry-less form, and the checksum of a long input through page_checksum
// (which goes through the choice) is right.
TEST(PageChecksumVariants, CarrylessFormIsChosenWhereSupported) {
  const cpu_features here = cpu_detect_features();
  if (!here.pclmulqdq && !here.pmull) {
    GTEST_SKIP() << "no carry-less multiply here (PCLMULQDQ or PMULL): the carry-less forms "
                    "are not chosen";
  }
  const checksum_function chosen = page_checksum_choose(here);
  EXPECT_NE(chosen, page_checksum_slicing16);
  const bytes data = long_known_input();
  EXPECT_EQ(chosen(0, data.data(), data.size()), long_known_answer);
  page_checksum_force(nullptr);  // whatever a test forced, back to the choice
  EXPECT_EQ(page_checksum(0, data.data(), data.size()), long_known_answer);
}

TEST_P(PageChecksumForm, EveryLengthAtEveryAlignment) {
  std::mt19937 random(4096);
  bytes source(64 + 4096);
  for (auto& b : source) b = static_cast<unsigned char>(random());
  const checksum_form& form = GetParam();
  for (size_t alignment = 0; alignment < 64; ++alignment) {
    const uint32_t start = static_cast<uint32_t>(random()) | 1u;  // never zero
    // The expected register grows one byte at a time with the length.
    uint32_t expected = start;
    for (size_t n = 0; n <= 4096; ++n) {
      if (n > 0) expected = table_step(expected, source[alignment + n - 1]);
      auto block = exact_block(alignment, n);
      ASSERT_NE(block, nullptr);
      unsigned char* data = block.get() + alignment;
      if (n > 0) std::memcpy(data, source.data() + alignment, n);
      if (form.checksum(start, data, n) != expected) {
        FAIL() << form.name << ": alignment " << alignment << ", length " << n;
      }
    }
  }
}

// The long-input form takes 64 KiB pieces, reduces all but a 4800-byte
// remainder and a tail of up to 31 bytes, and leaves inputs and last pieces
// under 32 KiB to the fold: every length across the 32 KiB threshold (each
// tail length with and without the pieces' zero bytes in play), and lengths
// around one, one and a half, two and three pieces.
TEST_P(PageChecksumForm, LongInputsAroundEachSizeBoundary) {
  std::mt19937 random(65536);
  const size_t longest = 3 * 65536 + 64;
  bytes source(64 + longest);
  for (auto& b : source) b = static_cast<unsigned char>(random());
  struct length_range {
    size_t from;
    size_t to;  // exclusive
  };
  const length_range ranges[] = {{32768 - 40, 32768 + 700},
                                 {65536 - 40, 65536 + 40},
                                 {65536 + 32768 - 40, 65536 + 32768 + 40},
                                 {2 * 65536 - 8, 2 * 65536 + 8},
                                 {3 * 65536 - 4, 3 * 65536 + 4}};
  const checksum_form& form = GetParam();
  for (size_t alignment : {size_t{0}, size_t{1}, size_t{17}, size_t{63}}) {
    const uint32_t start = static_cast<uint32_t>(random()) | 1u;
    for (const length_range& range : ranges) {
      uint32_t expected = start;
      for (size_t i = 0; i < range.from; ++i)
        expected = table_step(expected, source[alignment + i]);
      for (size_t n = range.from; n < range.to; ++n) {
        if (n > range.from) expected = table_step(expected, source[alignment + n - 1]);
        auto block = exact_block(alignment, n);
        ASSERT_NE(block, nullptr);
        unsigned char* data = block.get() + alignment;
        std::memcpy(data, source.data() + alignment, n);
        if (form.checksum(start, data, n) != expected) {
          FAIL() << form.name << ": alignment " << alignment << ", length " << n;
        }
      }
    }
  }
}

TEST_P(PageChecksumForm, SplitCallsContinueTheRegister) {
  std::mt19937 random(77);
  bytes data(4096);
  for (auto& b : data) b = static_cast<unsigned char>(random());
  // The form under test computes the head with every form that runs here
  // taking the tail, and the tail after every such form's head.
  const checksum_form& form = GetParam();
  const std::vector<checksum_form> others = testing::supported_checksum_forms();
  for (size_t n : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{63}, size_t{64},
                   size_t{65}, size_t{200}, size_t{1000}, size_t{4096}}) {
    const uint32_t start = 0xDEADBEEFu;
    uint32_t expected = start;
    for (size_t i = 0; i < n; ++i) expected = table_step(expected, data[i]);
    // Every split of the shorter inputs; of the longest, the splits near its
    // ends and every seventh between.
    for (size_t split = 0; split <= n;
         split += (n < 4096 || split < 200 || n - split < 200) ? 1 : 7) {
      for (const checksum_form& other : others) {
        for (const auto& [head, tail] : {std::pair(&form, &other), std::pair(&other, &form)}) {
          const uint32_t got = tail->checksum(head->checksum(start, data.data(), split),
                                              data.data() + split, n - split);
          if (got != expected) {
            FAIL() << head->name << " then " << tail->name << ": length " << n << ", split at "
                   << split;
          }
        }
      }
    }
  }
}

// Checks every whole page of a file: the checksum of the page with its four
// checksum bytes as zero must equal the stored value, in the given form.
// Returns the number of pages checked.
int check_pages(const checksum_form& form, const bytes& file, const std::string& name) {
  int checked = 0;
  for (size_t at = 0; at + 27 <= file.size(); ++at) {
    if (std::memcmp(&file[at], "OggS", 4) != 0) continue;
    const size_t header = 27 + size_t{file[at + 26]};
    if (at + header > file.size()) continue;
    size_t body = 0;
    for (size_t i = 27; i < header; ++i) body += file[at + i];
    if (at + header + body > file.size()) continue;
    bytes page(file.begin() + static_cast<std::ptrdiff_t>(at),
               file.begin() + static_cast<std::ptrdiff_t>(at + header + body));
    const uint32_t stored = uint32_t{page[22]} | uint32_t{page[23]} << 8 |
                            uint32_t{page[24]} << 16 | uint32_t{page[25]} << 24;
    std::memset(&page[22], 0, 4);
    uint32_t definition = 0;
    for (unsigned char b : page) definition = table_step(definition, b);
    if (definition != stored) continue;  // not a page, or a damaged one
    EXPECT_EQ(form.checksum(0, page.data(), page.size()), stored)
        << form.name << ": " << name << ", page at " << at;
    ++checked;
    at += page.size() - 1;
  }
  return checked;
}

TEST_P(PageChecksumForm, RealPagesFromTestFiles) {
  int pages = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(KORRIN_TEST_DATA)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    pages += check_pages(GetParam(), file, entry.path().filename().string());
  }
  EXPECT_GT(pages, 100);
}

TEST_P(PageChecksumForm, BuiltPagesOfEverySize) {
  // Bodies from empty to the largest a page can hold (255 segments of 255).
  for (size_t size :
       {size_t{0}, size_t{1}, size_t{100}, size_t{254}, size_t{255}, size_t{4000}, size_t{65025}}) {
    std::vector<bytes> packets;
    for (size_t left = size; left > 0;) {
      const size_t part = std::min<size_t>(left, 254);
      packets.push_back(testing::filled(part, static_cast<unsigned char>(left)));
      left -= part;
    }
    const bytes page =
        size == 65025 ? testing::build_page({.serial = 3,
                                             .raw_lacing = std::vector<unsigned char>(255, 255),
                                             .raw_body = testing::filled(65025, 0x4F)})
                      : testing::build_page({.serial = 3, .packets = packets});
    EXPECT_EQ(check_pages(GetParam(), page, "built page of " + std::to_string(size)), 1) << size;
  }
}

}  // namespace
}  // namespace korrin
