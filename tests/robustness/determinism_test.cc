// The same input gives the same report, byte for byte: from one run to the
// next, and whatever was scanned before it in the same process.
#include <gtest/gtest.h>

#include <string>

#include "robustness/in_process_scan.h"
#include "support/page_builder.h"

namespace korrin::testing {
namespace {

TEST(Determinism, SameFileSameReportInOneProcess) {
  const bytes first = read_test_file("damaged-page-after-eos.opus");
  const bytes other = read_test_file("mux-two-opus-gstreamer.opus");
  const scan_outcome before = scan_in_process(first);
  const scan_outcome between = scan_in_process(other);
  const scan_outcome after = scan_in_process(first);
  EXPECT_EQ(after.out, before.out);
  EXPECT_EQ(after.flawed, before.flawed);
  EXPECT_NE(between.out, before.out);
}

TEST(Determinism, SameFilesSameReportFromRunToRun) {
  const std::vector<std::string> args = {
      std::string(KORRIN_TEST_DATA) + "/damaged-bitflip.opus",
      std::string(KORRIN_TEST_DATA) + "/opus-stereo-family1-ffmpeg-libopus.opus",
      std::string(KORRIN_TEST_DATA) + "/damaged-bitflip.opus"};
  const run_result first = run_korrin(args);
  const run_result second = run_korrin(args);
  EXPECT_EQ(second.out, first.out);
  EXPECT_EQ(second.err, first.err);
  EXPECT_EQ(second.status, first.status);
  // The file named twice is reported the same both times.
  const size_t second_report = first.out.rfind("Processing file");
  const size_t first_middle = first.out.find("Processing file", 1);
  ASSERT_NE(second_report, std::string::npos);
  ASSERT_NE(first_middle, std::string::npos);
  EXPECT_EQ(first.out.substr(second_report), first.out.substr(0, first_middle));
}

}  // namespace
}  // namespace korrin::testing
