// The packet-by-packet decoder against libFLAC's own reading of the same
// Ogg FLAC files: the packets are taken out of the pages with libogg, and
// what comes out of them (every sample, the errors, the MD5 verdict) must
// be what libFLAC's Ogg decoder makes of the whole file.
#include "flac/flac_decoder.h"

#include <FLAC/stream_decoder.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/ogg_packets.h"
#include "support/page_builder.h"

namespace korrin {
namespace {

using bytes = std::vector<unsigned char>;
using testing::data_path;
using testing::ogg_packet_copy;
using testing::ogg_stream_packets;
using testing::read_ogg_packets;

std::vector<bytes> ogg_packets(const std::string& path) {
  std::vector<bytes> packets;
  const std::vector<ogg_stream_packets> streams = read_ogg_packets(path);
  if (!streams.empty())
    for (const ogg_packet_copy& p : streams[0].packets) packets.push_back(p.content);
  return packets;
}

// What a decode gave: every sample of every channel in order, the count of
// error callbacks, and the MD5 verdict.
struct decode_outcome {
  std::vector<int32_t> samples;
  int64_t sample_count = 0;
  int32_t errors = 0;
  bool md5_matches = true;
};

void keep_frame(void* context, const flac_decoded_frame& frame) {
  decode_outcome* out = static_cast<decode_outcome*>(context);
  out->sample_count += frame.sample_count;
  for (int32_t i = 0; i < frame.sample_count; ++i)
    for (int32_t c = 0; c < frame.channel_count; ++c) out->samples.push_back(frame.planes[c][i]);
}

decode_outcome decode_packets(const std::vector<bytes>& packets) {
  decode_outcome out;
  flac_decoder_handle decoder = open_flac_decoder(keep_frame, &out);
  EXPECT_NE(decoder, nullptr);
  if (decoder == nullptr || packets.empty()) return out;
  const bytes& mapping = packets[0];
  EXPECT_GE(mapping.size(), 51u);
  auto count = [&out](const flac_decode_result& r) {
    out.errors += r.errors;
    if (r.outcome != flac_decode_ok && r.errors == 0) out.errors += 1;
  };
  count(flac_decoder_streaminfo(decoder.get(), mapping.data() + 13, 38));
  bool audio = false;
  for (size_t i = 1; i < packets.size(); ++i) {
    const bytes& p = packets[i];
    if (!audio && !p.empty() && p[0] == 0xFF) audio = true;
    if (audio) {
      count(flac_decoder_frame(decoder.get(), p.data(), static_cast<int32_t>(p.size())));
    } else {
      count(flac_decoder_metadata(decoder.get(), p.data(), static_cast<int32_t>(p.size())));
    }
  }
  int32_t checked = 0;
  int32_t matches = 0;
  count(flac_decoder_end(decoder.get(), &checked, &matches));
  out.md5_matches = matches != 0;
  return out;
}

FLAC__StreamDecoderWriteStatus library_write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                             const FLAC__int32* const buffer[], void* context) {
  decode_outcome* out = static_cast<decode_outcome*>(context);
  out->sample_count += frame->header.blocksize;
  for (uint32_t i = 0; i < frame->header.blocksize; ++i)
    for (uint32_t c = 0; c < frame->header.channels; ++c) out->samples.push_back(buffer[c][i]);
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}
void library_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* context) {
  static_cast<decode_outcome*>(context)->errors += 1;
}

// libFLAC's decode of the file at path: through its Ogg reader, or as a
// native FLAC file.
decode_outcome decode_with_library(const std::string& path, bool native = false) {
  decode_outcome out;
  FLAC__StreamDecoder* decoder = FLAC__stream_decoder_new();
  if (decoder == nullptr) return out;
  FLAC__stream_decoder_set_md5_checking(decoder, true);
  const FLAC__StreamDecoderInitStatus status =
      native ? FLAC__stream_decoder_init_file(decoder, path.c_str(), library_write, nullptr,
                                              library_error, &out)
             : FLAC__stream_decoder_init_ogg_file(decoder, path.c_str(), library_write, nullptr,
                                                  library_error, &out);
  if (status == FLAC__STREAM_DECODER_INIT_STATUS_OK)
    FLAC__stream_decoder_process_until_end_of_stream(decoder);
  out.md5_matches = FLAC__stream_decoder_finish(decoder) != 0;
  FLAC__stream_decoder_delete(decoder);
  return out;
}

TEST(FlacDecoder, DecodesEachFileAsLibflacReadsIt) {
  const char* const names[] = {"flac-in-ogg-flac-cli.oga",    "flac-stereo-11k-flac-cli.oga",
                               "flac-stereo-11k-ffmpeg.oga",  "damaged-flac-frame-crc16.oga",
                               "damaged-flac-frame-crc8.oga", "damaged-flac-frame-number.oga",
                               "damaged-flac-granule.oga",    "damaged-flac-header-count.oga"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::string path = data_path(name);
    const decode_outcome ours = decode_packets(ogg_packets(path));
    const decode_outcome library = decode_with_library(path);
    EXPECT_EQ(ours.sample_count, library.sample_count);
    // Where a frame is damaged libFLAC's reading of the whole file runs on
    // into the next packet's frame; the packets keep the frames apart here
    // (FlacDecoder.DamagedFrameIsSilenceBetweenSoundOnes).
    if (library.errors == 0) {
      EXPECT_TRUE(ours.samples == library.samples);
    }
    EXPECT_EQ(ours.errors > 0, library.errors > 0);
    // After an error the signature is not compared; libFLAC's own decode
    // compares it with the silence it put in the frame's place.
    if (library.errors == 0) {
      EXPECT_EQ(ours.md5_matches, library.md5_matches);
    }
  }
}

// The native FLAC file the packets make ("fLaC", the mapping packet's
// STREAMINFO block, then every later packet as it stands), decoded by
// libFLAC as a file of its own.
TEST(FlacDecoder, DecodesEachFileAsLibflacDecodesItsNativeCopy) {
  for (const char* name : {"flac-in-ogg-flac-cli.oga", "flac-stereo-11k-flac-cli.oga",
                           "flac-stereo-11k-ffmpeg.oga", "damaged-flac-frame-number.oga"}) {
    SCOPED_TRACE(name);
    const std::vector<bytes> packets = ogg_packets(data_path(name));
    ASSERT_FALSE(packets.empty());
    bytes native = {'f', 'L', 'a', 'C'};
    native.insert(native.end(), packets[0].begin() + 13, packets[0].begin() + 51);
    for (size_t i = 1; i < packets.size(); ++i)
      native.insert(native.end(), packets[i].begin(), packets[i].end());
    const decode_outcome library =
        decode_with_library(testing::write_temp_file(native, "native.flac"), true);
    const decode_outcome ours = decode_packets(packets);
    EXPECT_EQ(library.errors, 0);
    EXPECT_EQ(ours.errors, 0);
    EXPECT_EQ(ours.sample_count, library.sample_count);
    EXPECT_TRUE(ours.samples == library.samples);
    EXPECT_EQ(ours.md5_matches, library.md5_matches);
  }
}

// The copy with a byte of the second frame's audio changed: that frame
// comes out as silence of its length, and the frames on either side as
// libFLAC decodes them from the sound file.
TEST(FlacDecoder, DamagedFrameIsSilenceBetweenSoundOnes) {
  decode_outcome expected = decode_with_library(data_path("flac-stereo-11k-flac-cli.oga"));
  ASSERT_EQ(expected.errors, 0);
  ASSERT_EQ(expected.sample_count, 11025);
  const int64_t channels = 2;
  for (int64_t i = 4096 * channels; i < 8192 * channels; ++i) expected.samples[i] = 0;
  const decode_outcome ours =
      decode_packets(ogg_packets(data_path("damaged-flac-frame-crc16.oga")));
  EXPECT_GT(ours.errors, 0);
  EXPECT_TRUE(ours.samples == expected.samples);
}

}  // namespace
}  // namespace korrin
