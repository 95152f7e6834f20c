// The whole scan of every real file once per form of the checksum that
// page_checksum can choose, each forced through the library's test hook: the
// report must match the file's golden byte for byte, whatever form checks the
// pages. A form this processor cannot run is skipped, saying so. The same
// again with the file read ahead.
#include <gtest/gtest.h>

#include "ogg/page.h"
#include "robustness/in_process_scan.h"
#include "support/checksum_forms.h"
#include "support/corpus.h"

namespace korrin::testing {
namespace {

// The forms page_checksum_choose can return.
std::vector<checksum_form> choosable_forms() {
  std::vector<checksum_form> forms;
  for (checksum_function f :
       {page_checksum_slicing16, page_checksum_clmul, page_checksum_sparse, page_checksum_vpclmul,
        page_checksum_vpclmul512, page_checksum_pmull}) {
    forms.push_back(*find_checksum_form(f));
  }
  return forms;
}

class ScanWithForcedChecksum : public ::testing::TestWithParam<checksum_form> {
 protected:
  void SetUp() override {
    if (!GetParam().supported()) GTEST_SKIP() << checksum_form_skip_message(GetParam());
    page_checksum_force(GetParam().checksum);
  }
  void TearDown() override { page_checksum_force(nullptr); }
};

TEST_P(ScanWithForcedChecksum, EveryRealFileReportsItsGolden) {
  for (const corpus_case& c : corpus_cases()) {
    const scan_outcome outcome = scan_file_in_process(data_path(c.name));
    EXPECT_EQ(outcome.out, golden_report(c.name)) << c.name;
    EXPECT_EQ(outcome.flawed, c.status) << c.name;
  }
}

// Read ahead, in blocks of one chunk up to the usual size, so that every
// real file spans several blocks: the report is the golden whatever reads
// the bytes.
TEST(ScanReadAhead, EveryRealFileReportsItsGolden) {
  for (const auto& [readers, chunks] : {std::pair{1, 1}, {2, 2}, {3, 7}, {3, 29}}) {
    SCOPED_TRACE(std::to_string(readers) + " readers, blocks of " + std::to_string(chunks));
    for (const corpus_case& c : corpus_cases()) {
      const scan_outcome outcome =
          scan_file_in_process(data_path(c.name), read_ahead_always(readers, chunks));
      EXPECT_EQ(outcome.out, golden_report(c.name)) << c.name;
      EXPECT_EQ(outcome.flawed, c.status) << c.name;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryChoosableForm, ScanWithForcedChecksum,
                         ::testing::ValuesIn(choosable_forms()), checksum_form_name);

}  // namespace
}  // namespace korrin::testing
