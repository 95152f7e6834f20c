// korrin-check --decode on Opus streams built to fail it: a packet libopus
// rejects, a header libopus cannot set a decoder up from, and streams of
// 255 channels that together pass the scan's memory bound. libopus, called
// here directly, says which packets and headers it refuses and in what words.
#include <gtest/gtest.h>
#include <opus/opus.h>
#include <opus/opus_projection.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "korrin_check/check_program.h"
#include "korrin_check/code_pages.h"
#include "robustness/report_vocabulary.h"
#include "support/page_builder.h"

namespace korrin::testing {
namespace {

std::vector<nlohmann::json> records_of(const run_result& r, const std::string& type) {
  std::vector<nlohmann::json> records;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    nlohmann::json record = nlohmann::json::parse(line);
    // Each decode finding's message is one its code's page shows.
    if (record["type"] == "finding" && record["code"].get<std::string>().rfind("decode.", 0) == 0) {
      const code_page* page = find_code_page(record["code"].get<std::string>());
      EXPECT_NE(page, nullptr);
      const std::string text = record["message"].get<std::string>() + "\n";
      EXPECT_TRUE(page != nullptr && matches_format(text, page->messages[0])) << text;
    }
    if (record["type"] == type) records.push_back(std::move(record));
  }
  return records;
}

run_result decode_run(const bytes& file, const std::vector<std::string>& more = {}) {
  scratch_folder folder;
  const std::string path = folder.write("input.opus", file);
  std::vector<std::string> args = {"--decode", "-f", "jsonl", "-S", "info"};
  args.insert(args.end(), more.begin(), more.end());
  args.push_back(path);
  return run_check(args, "");
}

// The stream's pages with another serial number.
bytes with_serial(bytes stream, uint32_t serial) {
  for (size_t at = 0; at < stream.size(); at += page_size_at(stream, at)) {
    put_le32(stream, at + 14, serial);
    refresh_checksum(stream, at);
  }
  return stream;
}

// A packet of one 20 ms frame longer than the 1275 bytes a frame may have,
// which libopus rejects, between packets it decodes: the rejected one is a
// finding that names libopus's words and its page, and the decode goes on,
// its samples one packet short of the granule position's.
TEST(OpusDecode, RejectedPacketIsNamedAndTheDecodeGoesOn) {
  const bytes good = audio_packet(40, 0xFC);
  const bytes bad = audio_packet(1300, 0xFC);
  OpusDecoder* oracle = opus_decoder_create(48000, 2, nullptr);
  ASSERT_NE(oracle, nullptr);
  std::vector<float> out(5760 * 2);
  const int refused = opus_decode_float(oracle, bad.data(), 1300, out.data(), 5760, 0);
  const int decoded = opus_decode_float(oracle, good.data(), 40, out.data(), 5760, 0);
  opus_decoder_destroy(oracle);
  ASSERT_LT(refused, 0);
  ASSERT_EQ(decoded, 960);
  // The first page whole, then the last one, with the bad packet, trimmed
  // by 500 at the end.
  std::vector<bytes> packets = copies(10, good);
  packets[4] = bad;
  const bytes file =
      opus_file({page_of(copies(10, good), 10 * 960), page_of(packets, 20 * 960 - 500, 0x04)});
  const run_result r = decode_run(file);
  const std::vector<nlohmann::json> findings = records_of(r, "finding");
  int32_t rejected = 0;
  for (const nlohmann::json& f : findings) {
    if (f["code"] != "decode.packet") continue;
    ++rejected;
    EXPECT_EQ(f["message"],
              std::string("WARNING: Opus packet 16 of stream 1 is rejected by the decoder: ") +
                  opus_strerror(refused));
    EXPECT_EQ(f["offset"], offset_of_page(file, 3));
  }
  EXPECT_EQ(rejected, 1) << r.out;
  const std::vector<nlohmann::json> streams = records_of(r, "stream");
  ASSERT_EQ(streams.size(), 1u);
  // Nineteen packets of 960 less the pre-skip of 312 and the 500 trimmed:
  // the rejected packet's time still passes, as a player conceals it.
  EXPECT_EQ(streams[0]["decoded_samples"], 19 * 960 - 312 - 500);
  EXPECT_EQ(streams[0]["playback_samples"], 20 * 960 - 312 - 500);
  EXPECT_EQ(streams[0]["decoded_matches_playback"], 0);
}

// A family 3 header of 3 channels from 1 coupled stream, its matrix
// whole: libopus's projection decoder refuses it.
TEST(OpusDecode, HeaderLibopusRefusesIsASetupFinding) {
  const std::vector<unsigned char> matrix(2 * 3 * 2, 0);
  int error = OPUS_OK;
  OpusProjectionDecoder* oracle = opus_projection_decoder_create(
      48000, 3, 1, 1, const_cast<unsigned char*>(matrix.data()), 12, &error);
  if (oracle != nullptr) opus_projection_decoder_destroy(oracle);
  ASSERT_NE(error, OPUS_OK);
  head_fields head;
  head.channels = 3;
  head.family = 3;
  head.streams = 1;
  head.coupled = 1;
  head.mapping = matrix;
  const bytes file = opus_file({second_of_audio(312 + 48000, 0x04)}, head);
  const run_result r = decode_run(file);
  int32_t setup = 0;
  for (const nlohmann::json& f : records_of(r, "finding")) {
    if (f["code"] != "decode.setup") continue;
    ++setup;
    EXPECT_EQ(f["message"],
              std::string("WARNING: The Opus decoder of stream 1 cannot be set up: ") +
                  opus_strerror(error));
  }
  EXPECT_EQ(setup, 1) << r.out;
  const std::vector<nlohmann::json> streams = records_of(r, "stream");
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_FALSE(streams[0].contains("decoded_samples"));
}

// A stream of 150 uncoupled channels, each packet 149 self-delimited empty
// frames and a last one: libopus decodes it to 20 ms of silence. Its
// decoder and samples take some 6 MB, so two do not fit the scan's 8 MiB.
constexpr int wide = 150;
bytes wide_stream(uint32_t serial) {
  head_fields head;
  head.channels = wide;
  head.family = 255;
  head.streams = wide;
  head.coupled = 0;
  for (int i = 0; i < wide; ++i) head.mapping.push_back(static_cast<unsigned char>(i));
  bytes packet;
  for (int i = 0; i < wide - 1; ++i) packet.insert(packet.end(), {0xFC, 0x00});
  packet.push_back(0xFC);
  return with_serial(opus_file({page_of(copies(10, packet), 9 * 960),
                                page_of(copies(10, packet), 312 + 19 * 960, 0x04)},
                               head),
                     serial);
}

// Two such streams side by side pass the scan's bound, so the second is
// not decoded, and says so; one after the other, each decodes in turn.
TEST(OpusDecode, StreamsPastTheMemoryBoundAreSkippedAndSaidSo) {
  const bytes a = wide_stream(1);
  const bytes b = wide_stream(2);
  // Their pages in turn: both headers, then their audio pages.
  bytes side_by_side;
  for (int page = 0; page < 4; ++page) {
    for (const bytes* stream : {&a, &b}) {
      const size_t at = offset_of_page(*stream, page);
      const size_t size = page_size_at(*stream, at);
      side_by_side.insert(side_by_side.end(), stream->begin() + at, stream->begin() + at + size);
    }
  }
  const struct {
    const char* name;
    bytes file;
    int32_t skipped;
  } cases[] = {{"side by side", side_by_side, 1}, {"in turn", concat({a, b}), 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const run_result r = decode_run(c.file);
    int32_t skipped = 0;
    for (const nlohmann::json& f : records_of(r, "finding"))
      skipped += f["code"] == "decode.skipped";
    EXPECT_EQ(skipped, c.skipped) << r.out;
    int32_t decoded = 0;
    for (const nlohmann::json& s : records_of(r, "stream")) {
      if (!s.contains("decoded_samples")) continue;
      ++decoded;
      // 20 packets of 960, less the pre-skip and the end trimmed at the
      // granule position of 312 + 19 * 960.
      EXPECT_EQ(s["decoded_samples"], 19 * 960);
      EXPECT_EQ(s["dc_offset"].size(), static_cast<size_t>(wide));
      EXPECT_EQ(s["longest_silence_seconds"], 19.0 * 960 / 48000);
    }
    EXPECT_EQ(decoded, 2 - c.skipped);
  }
}

// Each limit warns only once passed: clipped samples of a real file that
// clips, the silence of the wide stream.
TEST(OpusDecode, LimitsWarnOnceTheFiguresPassThem) {
  scratch_folder folder;
  const std::string clips =
      std::string(KORRIN_TEST_DATA) + "/opus-long-3m30s-mono-6k-ffmpeg-libopus.opus";
  const std::string silent = folder.write("silent.opus", wide_stream(1));
  const std::vector<nlohmann::json> figures =
      records_of(run_check({"--decode", "-f", "jsonl", clips}, ""), "stream");
  ASSERT_EQ(figures.size(), 1u);
  const int64_t clipped = figures[0]["clipped_samples"];
  ASSERT_GT(clipped, 0);
  const struct {
    std::string option, path, code;
    int32_t count;
  } cases[] = {
      {"--clip-limit=" + std::to_string(clipped), clips, "decode.clipping", 0},
      {"--clip-limit=" + std::to_string(clipped - 1), clips, "decode.clipping", 1},
      {"--silence-limit=0.38", silent, "decode.silence", 0},
      {"--silence-limit=0.379", silent, "decode.silence", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option);
    const run_result r = run_check({c.option, "-f", "jsonl", "-S", "info", c.path}, "");
    int32_t count = 0;
    for (const nlohmann::json& f : records_of(r, "finding")) count += f["code"] == c.code;
    EXPECT_EQ(count, c.count);
    // The real file is sound but for its clipping; the built one draws
    // warnings of its own.
    if (c.path == clips) EXPECT_EQ(r.status, c.count > 0 ? 1 : 0);
  }
}

// Without --decode nothing is decoded: the records hold no figure.
TEST(OpusDecode, NothingIsDecodedWithoutTheOption) {
  scratch_folder folder;
  const std::string path =
      folder.write("input.opus", opus_file({second_of_audio(312 + 48000, 0x04)}));
  const run_result r = run_check({"-f", "jsonl", path}, "");
  const std::vector<nlohmann::json> streams = records_of(r, "stream");
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_FALSE(streams[0].contains("decoded_samples"));
}

}  // namespace
}  // namespace korrin::testing
