// The Speex analyser under --decode, over streams of a tone libspeex's own
// encoder made (its header written by speex_header_to_packet): the samples
// decoded are the encoder's frames trimmed to the last granule position,
// the peak is the tone's, and a packet libspeex cannot decode, one short of
// the header's frames and a header it cannot be set up from draw their
// findings.
#include <gtest/gtest.h>
#include <speex/speex.h>
#include <speex/speex_header.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "decode/decode_figures.h"
#include "scan/scan_file.h"
#include "speex/speex_analyser.h"
#include "speex/speex_tone.h"
#include "stream/stream_codecs.h"
#include "support/capture_sink.h"
#include "support/page_builder.h"

namespace korrin {
namespace {

using namespace korrin::testing;

bytes header_packet(int32_t frames_per_packet, int32_t mode = SPEEX_MODEID_NB) {
  SpeexHeader header;
  speex_init_header(&header, 8000, 1, speex_lib_get_mode(SPEEX_MODEID_NB));
  header.frames_per_packet = frames_per_packet;
  int size = 0;
  char* packet = speex_header_to_packet(&header, &size);
  bytes out(packet, packet + size);
  speex_header_free(packet);
  // The mode field, at byte 40, as the case wants it.
  put_le32(out, 40, static_cast<uint32_t>(mode));
  return out;
}

// The header, a comment packet, then the audio five packets to a page,
// each page with the granule position of its last packet, the last one
// end_granule and ending the stream.
bytes speex_file(const bytes& header, const std::vector<bytes>& audio, int64_t packet_samples,
                 int64_t end_granule) {
  const bytes comment = concat({bytes{1, 0, 0, 0, 'x'}, bytes{0, 0, 0, 0}});
  std::vector<page_layout> pages = {page_of({header}), page_of({comment})};
  for (size_t i = 0; i < audio.size(); i += 5) {
    std::vector<bytes> packets;
    for (size_t j = i; j < audio.size() && j < i + 5; ++j) packets.push_back(audio[j]);
    const bool last = i + 5 >= audio.size();
    const int64_t granule =
        last ? end_granule : static_cast<int64_t>(i + packets.size()) * packet_samples;
    pages.push_back(page_of(packets, granule, last ? last_page_flag : 0));
  }
  return stream_of(pages);
}

constexpr stream_codec speex_rows[] = {{"speex", attach_speex_analyser}};
constexpr stream_codecs speex_table{speex_rows, 1};

capture scan_decoding(const bytes& file) {
  decode_request request;
  request.memory_left = decode_memory_per_scan;
  capture c = capture_decoding_scan(write_temp_file(file, "decode.spx"), &speex_table, &request);
  EXPECT_EQ(request.memory_left, decode_memory_per_scan);
  return c;
}

std::vector<std::string> decode_codes(const capture& c) {
  std::vector<std::string> codes;
  for (const captured_finding& f : c.findings)
    if (f.code.rfind("decode.", 0) == 0) codes.push_back(f.code);
  return codes;
}

int64_t field_integer(const capture& c, const char* name) {
  if (c.streams.size() != 1) return -1;
  const captured_value* v = find_value(c.streams[0].fields, name);
  return v != nullptr ? v->integer : -1;
}

TEST(SpeexDecode, DecodesTheEncodersFramesTrimmedToTheLastGranule) {
  for (const int32_t frames : {1, 2}) {
    SCOPED_TRACE(frames);
    const std::vector<bytes> audio = encode_tone(20, frames);
    const int64_t packet_samples = 160 * frames;
    // The last packet is cut 100 samples short.
    const int64_t end = 20 * packet_samples - 100;
    const capture c = scan_decoding(speex_file(header_packet(frames), audio, packet_samples, end));
    EXPECT_TRUE(decode_codes(c).empty());
    EXPECT_EQ(field_integer(c, "decoded_samples"), end);
    EXPECT_EQ(field_integer(c, "decoded_matches_playback"), 1);
    const captured_value* peak = find_value(c.streams[0].fields, "peak_dbfs");
    ASSERT_NE(peak, nullptr);
    // A lossy codec: the tone's peak within 2 dB.
    EXPECT_NEAR(peak->real, 20 * std::log10(tone_amplitude / 32768), 2);
    EXPECT_EQ(field_integer(c, "clipped_samples"), 0);
  }
}

TEST(SpeexDecode, EachFaultDrawsItsFinding) {
  std::vector<bytes> audio = encode_tone(10, 1);
  struct row {
    const char* name;
    bytes file;
    std::vector<std::string> codes;
  };
  std::vector<bytes> corrupt = audio;
  // A narrowband frame of mode 10, which libspeex does not know.
  corrupt[4] = {0x50, 0, 0, 0};
  const row rows[] = {
      {"corrupt packet", speex_file(header_packet(1), corrupt, 160, 1600), {"decode.packet"}},
      // Each packet holds one frame where the header says two.
      {"frames short", speex_file(header_packet(2), audio, 320, 1600),
       std::vector<std::string>(10, "decode.length")},
      {"mode 3", speex_file(header_packet(1, 3), audio, 160, 1600), {"decode.setup"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(decode_codes(scan_decoding(r.file)), r.codes);
  }
}

}  // namespace
}  // namespace korrin
