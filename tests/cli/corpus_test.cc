// Whole-program tests on the real encoder files in tests/data: each file's
// report must match its golden in tests/data/expected byte for byte, with an
// empty standard error and the right exit status.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/page_builder.h"

namespace korrin::testing {
namespace {

// The goldens name the data folder as this placeholder, so that they do not
// depend on where the repository lies.
const std::string data_placeholder = "@DATA@";

std::string data_path(const std::string& name) {
  return std::string(KORRIN_TEST_DATA) + "/" + name;
}

// The golden report of one file, with the placeholder replaced by the folder.
std::string golden_report(const std::string& name) {
  std::ifstream in(data_path("expected/" + name + ".out"), std::ios::binary);
  EXPECT_TRUE(in.good()) << "no golden for " << name;
  std::ostringstream content;
  content << in.rdbuf();
  std::string text = content.str();
  const std::string folder = KORRIN_TEST_DATA;
  for (size_t at = text.find(data_placeholder); at != std::string::npos;
       at = text.find(data_placeholder, at + folder.size())) {
    text.replace(at, data_placeholder.size(), folder);
  }
  return text;
}

struct corpus_case {
  const char* name;
  int status;  // 0: the file draws no warning or error; 1: it does
};

const corpus_case corpus_cases[] = {
    {"damaged-bitflip.opus", 1},
    {"damaged-drop-page.opus", 1},
    {"damaged-garbage-head.opus", 1},
    {"damaged-page-after-eos.opus", 1},
    {"damaged-trunc-mid.opus", 1},
    {"empty-file.opus", 1},
    {"flac-in-ogg-flac-cli.oga", 0},
    {"layout-one-packet-per-page-libogg.opus", 0},
    {"layout-packets-across-pages-libogg.opus", 0},
    {"mux-opus-skeleton-gstreamer.opus", 0},
    {"mux-opus-vorbis-ffmpeg.ogg", 0},
    {"mux-two-opus-gstreamer.opus", 1},
    {"not-ogg-mp3.mp3", 1},
    {"not-ogg-random.bin", 1},
    {"not-ogg-wav.wav", 1},
    {"opus-ambisonic-family3-libopusenc.opus", 0},
    {"opus-cbr-ffmpeg-libopus.opus", 0},
    {"opus-chained-2links-libopusenc.opus", 0},
    {"opus-frame-120ms-ffmpeg-libopus.opus", 0},
    {"opus-frame-2.5ms-ffmpeg-libopus.opus", 0},
    {"opus-frame-60ms-libopusenc.opus", 0},
    {"opus-gain-plus3db-libopusenc.opus", 0},
    {"opus-headers-only-ffmpeg-libopus.opus", 1},
    {"opus-long-3m30s-mono-6k-ffmpeg-libopus.opus", 0},
    {"opus-mono-48k-ffmpeg-libopus.opus", 0},
    {"opus-mono-8k-ffmpeg-libopus.opus", 0},
    {"opus-serial-zero-ffmpeg-libopus.opus", 0},
    {"opus-single-packet-ffmpeg-libopus.opus", 0},
    {"opus-stereo-16k-gstreamer.opus", 0},
    {"opus-stereo-44k1-libopusenc.opus", 0},
    {"opus-stereo-48k-gstreamer.opus", 0},
    {"opus-stereo-family1-ffmpeg-libopus.opus", 0},
    {"opus-stereo-ffmpeg-native.opus", 0},
    {"opus-tags-ascii-ffmpeg-libopus.opus", 0},
    {"opus-tags-many-libopusenc.opus", 0},
    {"opus-tags-picture-libopusenc.opus", 0},
    {"opus-tags-utf8-libopusenc.opus", 0},
    {"speex-speexenc-cli.spx", 0},
    {"theora-only-ffmpeg.ogv", 0},
    {"vorbis-gstreamer.ogg", 0},
};

class CorpusFile : public ::testing::TestWithParam<corpus_case> {};

TEST_P(CorpusFile, ReportMatchesGolden) {
  const corpus_case& c = GetParam();
  run_result r = run_korrin({data_path(c.name)});
  EXPECT_EQ(r.out, golden_report(c.name));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, c.status);
}

std::string case_name(const ::testing::TestParamInfo<corpus_case>& info) {
  std::string name = info.param.name;
  for (char& ch : name) {
    bool alnum = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
    if (!alnum) ch = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(RealFiles, CorpusFile, ::testing::ValuesIn(corpus_cases), case_name);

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
