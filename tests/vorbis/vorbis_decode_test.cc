// The Vorbis analyser under --decode, against libvorbisfile's decode of the
// same files: each stream record's decoded sample count, peak, clipped
// samples and channel means are those of what libvorbisfile plays of the
// stream's link, and a stream libvorbisfile cannot open draws decode.setup.
#include <gtest/gtest.h>
#include <vorbis/vorbisfile.h>

#include <cmath>
#include <string>
#include <vector>

#include "decode/decode_figures.h"
#include "scan/scan_file.h"
#include "support/capture_sink.h"
#include "support/corpus.h"
#include "vorbis/vorbis_analyser.h"
#include "vorbis/vorbis_encoded.h"

namespace korrin {
namespace {

using namespace korrin::testing;

capture scan_decoding(const std::string& path, decode_request* request) {
  return capture_decoding_scan(path, &korrin_check_codecs(), request);
}

// What libvorbisfile plays of one link.
struct link_audio {
  int64_t samples = 0;
  double peak = 0;
  int64_t clipped = 0;
  std::vector<double> sums;
};

// Every link libvorbisfile plays, in order; false when it cannot open the
// file.
bool play_with_vorbisfile(const std::string& path, std::vector<link_audio>* links) {
  OggVorbis_File file;
  if (ov_fopen(path.c_str(), &file) != 0) return false;
  links->resize(static_cast<size_t>(ov_streams(&file)));
  for (;;) {
    float** pcm = nullptr;
    int section = 0;
    const long n = ov_read_float(&file, &pcm, 4096, &section);
    if (n == OV_HOLE) continue;
    if (n <= 0) break;
    link_audio& link = (*links)[static_cast<size_t>(section)];
    const int channels = ov_info(&file, section)->channels;
    link.sums.resize(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c) {
      for (long i = 0; i < n; ++i) {
        const double v = pcm[c][i];
        link.peak = std::max(link.peak, std::fabs(v));
        if (std::fabs(v) >= 1.0) link.clipped += 1;
        link.sums[static_cast<size_t>(c)] += v;
      }
    }
    link.samples += n;
  }
  ov_clear(&file);
  return true;
}

std::vector<std::string> decode_codes(const capture& c) {
  std::vector<std::string> codes;
  for (const captured_finding& f : c.findings)
    if (f.code.rfind("decode.", 0) == 0) codes.push_back(f.code);
  return codes;
}

TEST(VorbisDecode, FiguresAreThoseOfWhatVorbisfilePlays) {
  for (const char* name :
       {"vorbis-chained-2links-ffmpeg-libvorbis.ogg", "vorbis-gstreamer.ogg",
        "vorbis-mono-16k-sox.ogg", "vorbis-mono-22k-ffmpeg-libvorbis.ogg",
        "vorbis-mono-8k-gstreamer.ogg", "vorbis-stereo-44k1-ffmpeg-libvorbis.ogg",
        "mux-vorbis-skeleton-gstreamer.ogg", "damaged-vorbis-granule-behind.ogg",
        "damaged-vorbis-granule-decreases.ogg", "damaged-vorbis-granule-missing.ogg"}) {
    SCOPED_TRACE(name);
    const std::string path = data_path(name);
    std::vector<link_audio> links;
    ASSERT_TRUE(play_with_vorbisfile(path, &links));
    decode_request request;
    request.memory_left = decode_memory_per_scan;
    const capture c = scan_decoding(path, &request);
    EXPECT_EQ(request.memory_left, decode_memory_per_scan);
    EXPECT_TRUE(decode_codes(c).empty());
    size_t link = 0;
    for (const captured_stream& stream : c.streams) {
      if (stream.type != "vorbis") continue;
      ASSERT_LT(link, links.size());
      const link_audio& expected = links[link++];
      const captured_value* samples = find_value(stream.fields, "decoded_samples");
      ASSERT_NE(samples, nullptr);
      EXPECT_EQ(samples->integer, expected.samples);
      const captured_value* playback = find_value(stream.fields, "playback_samples");
      const captured_value* matches = find_value(stream.fields, "decoded_matches_playback");
      ASSERT_NE(playback, nullptr);
      ASSERT_NE(matches, nullptr);
      EXPECT_EQ(matches->integer, playback->integer == expected.samples ? 1 : 0);
      const captured_value* peak = find_value(stream.fields, "peak_dbfs");
      ASSERT_NE(peak, nullptr);
      EXPECT_NEAR(peak->real, 20 * std::log10(expected.peak), 0.01);
      const captured_value* clipped = find_value(stream.fields, "clipped_samples");
      ASSERT_NE(clipped, nullptr);
      EXPECT_EQ(clipped->integer, expected.clipped);
      const captured_value* dc = find_value(stream.fields, "dc_offset");
      ASSERT_NE(dc, nullptr);
      ASSERT_EQ(dc->reals.size(), expected.sums.size());
      for (size_t ch = 0; ch < dc->reals.size(); ++ch)
        EXPECT_NEAR(dc->reals[ch], expected.sums[ch] / static_cast<double>(expected.samples), 1e-6);
    }
    EXPECT_EQ(link, links.size());
  }
}

TEST(VorbisDecode, AStreamVorbisfileCannotOpenCannotBeSetUp) {
  for (const char* name : {"damaged-vorbis-id-blocksize.ogg", "damaged-vorbis-id-version.ogg",
                           "damaged-vorbis-setup-codebook.ogg"}) {
    SCOPED_TRACE(name);
    const std::string path = data_path(name);
    std::vector<link_audio> links;
    EXPECT_FALSE(play_with_vorbisfile(path, &links));
    decode_request request;
    request.memory_left = decode_memory_per_scan;
    const capture c = scan_decoding(path, &request);
    EXPECT_EQ(decode_codes(c), std::vector<std::string>{"decode.setup"});
    ASSERT_EQ(c.streams.size(), 1u);
    EXPECT_EQ(find_value(c.streams[0].fields, "decoded_samples"), nullptr);
  }
}

// A header packet among the audio: libvorbis rejects it, the analyser
// names it, and the decode goes on past it.
TEST(VorbisDecode, APacketLibvorbisRejectsIsReportedAndTheDecodeGoesOn) {
  decode_request request;
  request.memory_left = decode_memory_per_scan;
  const capture c = scan_decoding(data_path("damaged-vorbis-packet-type.ogg"), &request);
  const captured_finding* rejected = nullptr;
  for (const captured_finding& f : c.findings)
    if (f.code == "decode.packet") rejected = &f;
  ASSERT_NE(rejected, nullptr);
  EXPECT_EQ(find_value(rejected->values, "error")->text, "OV_ENOTAUDIO");
  EXPECT_EQ(find_value(rejected->values, "packet")->integer, 49);
  ASSERT_EQ(c.streams.size(), 1u);
  const captured_value* samples = find_value(c.streams[0].fields, "decoded_samples");
  ASSERT_NE(samples, nullptr);
  EXPECT_GT(samples->integer, 100000);
}

// Hostile audio packets among a tone's: one of 1 MiB and a byte over 17
// pages (past what is kept of a packet for decoding) and one of random
// bytes. Each is reported or decoded as libvorbis will, and the decode goes
// on to the packets after them.
TEST(VorbisDecode, HostilePacketsAreReportedAndTheDecodeGoesOn) {
  const vorbis_encoded stream = encode_vorbis(1, 22050, 22050);
  std::vector<page_layout> pages = vorbis_pages(stream, 4);
  bytes huge(static_cast<size_t>((1 << 20) + 1), 0x55);
  huge[0] = stream.audio[3][0];
  std::vector<page_layout> spread;
  size_t at = 0;
  const size_t per_page = 255 * 255;
  while (huge.size() - at > per_page) {
    page_layout part;
    part.packets = {bytes(huge.begin() + static_cast<long>(at),
                          huge.begin() + static_cast<long>(at + per_page))};
    part.last_unfinished = true;
    part.granule = -1;
    if (at != 0) part.flags = continued_flag;
    spread.push_back(part);
    at += per_page;
  }
  page_layout end;
  end.packets = {bytes(huge.begin() + static_cast<long>(at), huge.end())};
  end.flags = continued_flag;
  end.granule = pages[3].granule;
  spread.push_back(end);
  pages.insert(pages.begin() + 3, spread.begin(), spread.end());
  // Random bytes in place of an audio packet further on, its first byte an
  // audio packet's so that it is sized as one.
  bytes noise(300);
  uint32_t seed = 12345;
  for (unsigned char& b : noise) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<unsigned char>(seed >> 16);
  }
  page_layout& later = pages[pages.size() - 2];
  noise[0] = later.packets[1][0];
  later.packets[1] = noise;
  decode_request request;
  request.memory_left = decode_memory_per_scan;
  const capture c = scan_decoding(write_temp_file(stream_of(pages), "hostile.ogg"), &request);
  EXPECT_EQ(request.memory_left, decode_memory_per_scan);
  std::vector<std::string> errors;
  for (const captured_finding& f : c.findings)
    if (f.code == "decode.packet") errors.push_back(find_value(f.values, "error")->text);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors[0], "the packet is longer than the bytes kept of it for decoding");
  ASSERT_EQ(c.streams.size(), 1u);
  const captured_value* samples = find_value(c.streams[0].fields, "decoded_samples");
  ASSERT_NE(samples, nullptr);
  // All but the few blocks around the two packets.
  EXPECT_GT(samples->integer, 22050 - 4 * 2048);
}

TEST(VorbisDecode, NothingIsDecodedWithoutTheRequest) {
  capture c;
  report_sink sink = capture_sink(&c);
  sink.codecs = &korrin_check_codecs();
  scan_file(data_path("vorbis-gstreamer.ogg").c_str(), &sink);
  EXPECT_TRUE(decode_codes(c).empty());
  ASSERT_EQ(c.streams.size(), 1u);
  EXPECT_EQ(find_value(c.streams[0].fields, "decoded_samples"), nullptr);
}

}  // namespace
}  // namespace korrin
