// The FLAC analyser under --decode, against libFLAC's own decode of the
// same files through its Ogg reader: the decoded sample count, the peak,
// the clipped samples and each channel's mean in the stream record, and a
// decode.* finding exactly where libFLAC's decode fails (a frame it
// rejects, an MD5 signature that does not match).
#include <FLAC/stream_decoder.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "decode/decode_figures.h"
#include "flac/flac_analyser.h"
#include "flac/flac_format.h"
#include "korrin_check/check_program.h"
#include "scan/scan_file.h"
#include "support/capture_sink.h"
#include "support/corpus.h"

namespace korrin {
namespace {

using namespace korrin::testing;

capture scan_decoding(const std::string& path, decode_request* request) {
  return capture_decoding_scan(path, &flac_codecs(), request);
}

// What libFLAC's decode of the whole file gives.
struct library_decode {
  int64_t samples = 0;
  double peak = 0;  // of |sample| over 2^(bits - 1)
  int64_t at_rails = 0;
  std::vector<double> sums;
  int32_t errors = 0;
  bool md5_matches = true;
};

FLAC__StreamDecoderWriteStatus take(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                    const FLAC__int32* const buffer[], void* context) {
  library_decode* out = static_cast<library_decode*>(context);
  const int bits = static_cast<int>(frame->header.bits_per_sample);
  const double full = std::ldexp(1.0, bits - 1);
  out->sums.resize(frame->header.channels);
  for (uint32_t c = 0; c < frame->header.channels; ++c) {
    for (uint32_t i = 0; i < frame->header.blocksize; ++i) {
      const double v = buffer[c][i];
      out->peak = std::max(out->peak, std::fabs(v) / full);
      if (v <= -full || v >= full - 1) out->at_rails += 1;
      out->sums[c] += v / full;
    }
  }
  out->samples += frame->header.blocksize;
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}
void note(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* context) {
  static_cast<library_decode*>(context)->errors += 1;
}

library_decode decode_with_library(const std::string& path) {
  library_decode out;
  FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
  FLAC__stream_decoder_set_md5_checking(decoder, true);
  if (FLAC__stream_decoder_init_ogg_file(decoder, path.c_str(), take, nullptr, note, &out) ==
      FLAC__STREAM_DECODER_INIT_STATUS_OK)
    FLAC__stream_decoder_process_until_end_of_stream(decoder);
  out.md5_matches = FLAC__stream_decoder_finish(decoder) != 0;
  FLAC__stream_decoder_delete(decoder);
  return out;
}

std::vector<std::string> decode_codes(const capture& c) {
  std::vector<std::string> codes;
  for (const captured_finding& f : c.findings)
    if (f.code.rfind("decode.", 0) == 0) codes.push_back(f.code);
  return codes;
}

TEST(FlacDecode, FiguresAreThoseOfLibflacsDecode) {
  for (const char* name : {"flac-in-ogg-flac-cli.oga", "flac-stereo-11k-flac-cli.oga",
                           "flac-stereo-11k-ffmpeg.oga", "damaged-flac-granule.oga"}) {
    SCOPED_TRACE(name);
    const std::string path = data_path(name);
    const library_decode expected = decode_with_library(path);
    ASSERT_EQ(expected.errors, 0);
    decode_request request;
    request.memory_left = decode_memory_per_scan;
    const capture c = scan_decoding(path, &request);
    EXPECT_EQ(request.memory_left, decode_memory_per_scan);
    EXPECT_TRUE(decode_codes(c).empty());
    ASSERT_EQ(c.streams.size(), 1u);
    const std::vector<captured_value>& fields = c.streams[0].fields;
    const captured_value* samples = find_value(fields, "decoded_samples");
    ASSERT_NE(samples, nullptr);
    EXPECT_EQ(samples->integer, expected.samples);
    const captured_value* playback = find_value(fields, "playback_samples");
    const captured_value* matches = find_value(fields, "decoded_matches_playback");
    ASSERT_NE(playback, nullptr);
    ASSERT_NE(matches, nullptr);
    EXPECT_EQ(matches->integer, playback->integer == expected.samples ? 1 : 0);
    const captured_value* peak = find_value(fields, "peak_dbfs");
    ASSERT_NE(peak, nullptr);
    EXPECT_NEAR(peak->real, 20 * std::log10(expected.peak), 0.01);
    const captured_value* clipped = find_value(fields, "clipped_samples");
    ASSERT_NE(clipped, nullptr);
    EXPECT_EQ(clipped->integer, expected.at_rails);
    const captured_value* dc = find_value(fields, "dc_offset");
    ASSERT_NE(dc, nullptr);
    ASSERT_EQ(dc->reals.size(), expected.sums.size());
    for (size_t ch = 0; ch < dc->reals.size(); ++ch)
      EXPECT_NEAR(dc->reals[ch], expected.sums[ch] / static_cast<double>(expected.samples), 1e-6);
  }
}

TEST(FlacDecode, FindingsFallWhereLibflacsDecodeFails) {
  struct row {
    const char* name;
    std::vector<std::string> codes;
  };
  const row rows[] = {
      {"flac-stereo-11k-flac-cli.oga", {}},
      // STREAMINFO holds no signature: there is nothing to compare.
      {"flac-stereo-11k-ffmpeg.oga", {}},
      {"damaged-flac-header-count.oga", {}},
      {"damaged-flac-granule.oga", {}},
      {"damaged-flac-frame-crc16.oga", {"decode.packet"}},
      {"damaged-flac-frame-crc8.oga", {"decode.packet"}},
      // Frame 1 numbered 2: libFLAC plays silence into the gap, and the
      // signature no longer matches.
      {"damaged-flac-frame-number.oga", {"decode.length", "decode.md5"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string path = data_path(r.name);
    const library_decode library = decode_with_library(path);
    decode_request request;
    request.memory_left = decode_memory_per_scan;
    const std::vector<std::string> codes = decode_codes(scan_decoding(path, &request));
    EXPECT_EQ(codes, r.codes);
    EXPECT_EQ(codes.empty(), library.errors == 0 && library.md5_matches);
  }
}

// A frame of 16 silent samples (as flac_frame_packet) with the frame
// number coded in number, its two checksums made right.
bytes numbered_frame(const bytes& number) {
  bytes f = {0xff, 0xf8, 0x60, 0x08};
  f.insert(f.end(), number.begin(), number.end());
  f.push_back(0x0f);
  f.push_back(flac_crc8(f.data(), static_cast<int64_t>(f.size())));
  f.insert(f.end(), {0, 0, 0});
  const uint16_t crc = flac_crc16(f.data(), static_cast<int64_t>(f.size()));
  f.push_back(static_cast<unsigned char>(crc >> 8));
  f.push_back(static_cast<unsigned char>(crc));
  return f;
}

// Hostile frames: each is reported, the decode goes on to the frames after
// it, and none makes the decoder run long or hold much.
TEST(FlacDecode, HostileFramesAreReportedAndTheDecodeGoesOn) {
  const bytes good = flac_frame_packet();
  ASSERT_EQ(numbered_frame({0x00}), good);
  bytes garbage(4000, 0xA5);
  garbage[0] = 0xff;
  garbage[1] = 0xf8;
  // Frame number 2^31 - 1, the most six bytes code: libFLAC fills only a
  // little of the gap it opens.
  const bytes far = numbered_frame({0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF});
  bytes cut = good;
  cut.resize(8);
  struct row {
    const char* name;
    std::vector<bytes> frames;
    std::vector<std::string> codes;
  };
  const row rows[] = {
      // After a frame it rejects the decoder starts over, and the signature
      // of a decode with a gap in it is not compared.
      {"garbage frame", {good, garbage, numbered_frame({0x02})}, {"decode.packet"}},
      {"frame cut short", {good, cut, numbered_frame({0x02})}, {"decode.packet"}},
      {"far frame number", {good, far}, {"decode.length", "decode.md5"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    // STREAMINFO's signature (all zeros in flac_mapping_packet) made one
    // no decode matches.
    bytes mapping = flac_mapping_packet();
    mapping[40] = 1;
    const std::string path =
        write_temp_file(flac_file(mapping, {flac_comment_packet()}, r.frames, 48), "hostile.oga");
    decode_request request;
    request.memory_left = decode_memory_per_scan;
    const capture c = scan_decoding(path, &request);
    EXPECT_EQ(decode_codes(c), r.codes);
    ASSERT_EQ(c.streams.size(), 1u);
    const captured_value* samples = find_value(c.streams[0].fields, "decoded_samples");
    ASSERT_NE(samples, nullptr);
    EXPECT_GE(samples->integer, 16);
    EXPECT_LT(samples->integer, 1 << 20);
  }
}

TEST(FlacDecode, NothingIsDecodedWithoutTheRequest) {
  capture c;
  report_sink sink = capture_sink(&c);
  sink.codecs = &flac_codecs();
  scan_file(data_path("damaged-flac-frame-crc16.oga").c_str(), &sink);
  EXPECT_TRUE(decode_codes(c).empty());
  ASSERT_EQ(c.streams.size(), 1u);
  EXPECT_EQ(find_value(c.streams[0].fields, "decoded_samples"), nullptr);
}

TEST(FlacDecode, AStreamPastTheMemoryBoundIsNotDecoded) {
  decode_request request;
  request.memory_left = 1000;
  const capture c = scan_decoding(data_path("flac-stereo-11k-flac-cli.oga"), &request);
  EXPECT_EQ(decode_codes(c), std::vector<std::string>{"decode.skipped"});
  EXPECT_EQ(request.memory_left, 1000);
  ASSERT_EQ(c.streams.size(), 1u);
  EXPECT_EQ(find_value(c.streams[0].fields, "decoded_samples"), nullptr);
}

}  // namespace
}  // namespace korrin
