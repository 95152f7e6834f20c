// korrin-check --decode against libopusfile, a decoder of Ogg Opus files
// written apart from korrin: on every Opus file of the test data that
// libopusfile opens and korrin-check finds sound, each link's decoded sample
// count is libopusfile's op_pcm_total for it, which is also what its
// op_read_float gives, the peak is that of op_read_float's samples within
// 0.01 dB, and the clipped samples, the longest silence and each channel's
// mean are those of the same samples. A damaged file (a page lost, a page after the last) is
// played as each player chooses around the damage, so its count is held
// only to what the granule positions allow.
#include <gtest/gtest.h>
#include <opusfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "korrin_check/check_program.h"

namespace korrin::testing {
namespace {

struct link_figures {
  uint32_t serial = 0;
  int64_t total = 0;  // op_pcm_total
  int64_t read = 0;   // frames op_read_float gave
  double peak = 0;
  int64_t clipped = 0;  // samples with |x| >= 1
  // The longest run of frames in which every channel is below -90 dBFS,
  // and the run that reaches the latest frame.
  int64_t longest_silence = 0;
  int64_t silence_run = 0;
  std::vector<double> sums;  // each channel's
};

// Every link of the file as libopusfile plays it; empty when it does not
// open the file.
std::vector<link_figures> libopusfile_links(const std::string& path) {
  int error = 0;
  std::unique_ptr<OggOpusFile, void (*)(OggOpusFile*)> file(op_open_file(path.c_str(), &error),
                                                            op_free);
  if (file == nullptr) return {};
  std::vector<link_figures> links(static_cast<size_t>(op_link_count(file.get())));
  for (size_t li = 0; li < links.size(); ++li) {
    links[li].serial = op_serialno(file.get(), static_cast<int>(li));
    links[li].total = op_pcm_total(file.get(), static_cast<int>(li));
  }
  std::vector<float> samples(5760 * 255);
  for (;;) {
    int li = -1;
    const int got =
        op_read_float(file.get(), samples.data(), static_cast<int>(samples.size()), &li);
    if (got == OP_HOLE) continue;
    if (got <= 0) break;
    link_figures& link = links.at(static_cast<size_t>(li));
    link.read += got;
    const int channels = op_channel_count(file.get(), li);
    link.sums.resize(static_cast<size_t>(channels));
    for (int frame = 0; frame < got; ++frame) {
      bool silent = true;
      for (int c = 0; c < channels; ++c) {
        const double x = samples[static_cast<size_t>(frame * channels + c)];
        link.peak = std::max(link.peak, std::fabs(x));
        link.clipped += std::fabs(x) >= 1.0;
        silent = silent && std::fabs(x) < std::pow(10.0, -90.0 / 20);
        link.sums[static_cast<size_t>(c)] += x;
      }
      link.silence_run = silent ? link.silence_run + 1 : 0;
      link.longest_silence = std::max(link.longest_silence, link.silence_run);
    }
  }
  return links;
}

TEST(OpusDecodePeer, CountsAndPeaksAreLibopusfiles) {
  int32_t files = 0;
  int32_t links_compared = 0;
  int32_t damaged = 0;
  int32_t clipped_links = 0;
  for (const auto& entry : std::filesystem::directory_iterator(KORRIN_TEST_DATA)) {
    const std::string path = entry.path().string();
    const std::vector<link_figures> links = libopusfile_links(path);
    if (links.empty()) continue;
    SCOPED_TRACE(path);
    ++files;
    const run_result r = run_check({"--decode", "-f", "jsonl", "-S", "info", path}, "");
    const bool sound = r.status == 0;
    damaged += !sound;
    std::vector<nlohmann::json> streams;
    std::istringstream lines(r.out);
    for (std::string line; std::getline(lines, line);) {
      const nlohmann::json record = nlohmann::json::parse(line);
      if (record["type"] == "stream" && record.value("stream_type", "") == "opus")
        streams.push_back(record);
    }
    for (const link_figures& link : links) {
      SCOPED_TRACE(link.serial);
      const nlohmann::json* stream = nullptr;
      for (const nlohmann::json& s : streams) {
        if (s["serial"] == link.serial && stream == nullptr) stream = &s;
      }
      ASSERT_NE(stream, nullptr);
      ASSERT_TRUE(stream->contains("decoded_samples"));
      const int64_t decoded = (*stream)["decoded_samples"].get<int64_t>();
      if (!sound) {
        EXPECT_LE(decoded, (*stream)["playback_samples"].get<int64_t>());
        continue;
      }
      EXPECT_EQ(link.read, link.total);
      EXPECT_EQ(decoded, link.total);
      EXPECT_EQ((*stream)["decoded_matches_playback"], 1);
      if (link.peak > 0) {
        EXPECT_NEAR((*stream)["peak_dbfs"].get<double>(), 20 * std::log10(link.peak), 0.01);
      }
      EXPECT_EQ((*stream)["clipped_samples"].get<int64_t>(), link.clipped);
      EXPECT_NEAR((*stream)["longest_silence_seconds"].get<double>(),
                  static_cast<double>(link.longest_silence) / 48000, 1e-9);
      const nlohmann::json& dc = (*stream)["dc_offset"];
      ASSERT_EQ(dc.size(), link.sums.size());
      for (size_t c = 0; c < dc.size(); ++c)
        EXPECT_NEAR(dc[c].get<double>(), link.sums[c] / static_cast<double>(link.read), 1e-7);
      clipped_links += link.clipped > 0;
      ++links_compared;
    }
  }
  // The test data hold a score of Opus files, a chain of two links among them.
  EXPECT_GE(files, 20);
  EXPECT_GE(links_compared, files - damaged + 1);
  // One of them clips (opus-long-3m30s-mono-6k-ffmpeg-libopus.opus).
  EXPECT_GE(clipped_links, 1);
  std::printf("compared %d links of %d files (and %d damaged files)\n", links_compared,
              files - damaged, damaged);
}

}  // namespace
}  // namespace korrin::testing
