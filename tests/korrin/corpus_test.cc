// Whole-program tests on the real encoder files in tests/data: each file's
// report must match its golden in tests/data/expected byte for byte, with an
// empty standard error and the right exit status.
#include "support/corpus.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/page_builder.h"

namespace korrin::testing {
namespace {

class CorpusFile : public ::testing::TestWithParam<corpus_case> {};

TEST_P(CorpusFile, ReportMatchesGolden) {
  const corpus_case& c = GetParam();
  run_result r = run_korrin({data_path(c.name)});
  EXPECT_EQ(r.out, golden_report(c.name));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, c.status);
}

INSTANTIATE_TEST_SUITE_P(RealFiles, CorpusFile, ::testing::ValuesIn(corpus_cases()),
                         corpus_case_name);

TEST(CorpusRun, OneFlawedFileOfThreeMakesTheStatusOne) {
  const std::vector<std::string> names = {"opus-mono-48k-ffmpeg-libopus.opus",
                                          "damaged-drop-page.opus", "vorbis-gstreamer.ogg"};
  run_result r = run_korrin({data_path(names[0]), data_path(names[1]), data_path(names[2])});
  EXPECT_EQ(r.out, golden_report(names[0]) + golden_report(names[1]) + golden_report(names[2]));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
}

TEST(CorpusRun, ThreeCleanFilesGiveStatusZero) {
  const std::vector<std::string> names = {"opus-chained-2links-libopusenc.opus",
                                          "mux-opus-vorbis-ffmpeg.ogg", "flac-in-ogg-flac-cli.oga"};
  run_result r = run_korrin({data_path(names[0]), data_path(names[1]), data_path(names[2])});
  EXPECT_EQ(r.out, golden_report(names[0]) + golden_report(names[1]) + golden_report(names[2]));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(CorpusRun, TwoQuietsLeaveOnlyProcessingLinesAndErrors) {
  // The first file draws only warnings, the second an error.
  const std::string damaged = data_path("damaged-bitflip.opus");
  const std::string not_ogg = data_path("not-ogg-random.bin");
  run_result r = run_korrin({"-q", "-q", damaged, not_ogg});
  std::string expected = "Processing file \"" + damaged + "\"...\n\n";
  expected += "Processing file \"" + not_ogg + "\"...\n\n";
  expected += "ERROR: No Ogg data found in file \"" + not_ogg + "\".\nInput probably not Ogg.\n";
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
}

TEST(CorpusRun, TwoQuietsOnWarningsOnlyStillGiveStatusOne) {
  const std::string damaged = data_path("damaged-drop-page.opus");
  run_result r = run_korrin({"-q", "-q", damaged});
  EXPECT_EQ(r.out, "Processing file \"" + damaged + "\"...\n\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
}

TEST(CorpusRun, OneQuietKeepsExactlyTheWarningLines) {
  // Every warning of this file is one line that starts with "WARNING: ", and
  // nothing else in its report does.
  const std::string name = "damaged-drop-page.opus";
  std::istringstream full(golden_report(name));
  std::string expected;
  std::string line;
  for (int index = 0; std::getline(full, line); ++index) {
    if (index < 2 || line.rfind("WARNING: ", 0) == 0) expected += line + "\n";
  }
  run_result r = run_korrin({"-q", data_path(name)});
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace korrin::testing
