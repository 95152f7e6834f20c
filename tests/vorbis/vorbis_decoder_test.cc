// The packet-by-packet synthesis against libvorbisfile's decode of the same
// files: the packets are taken out of the pages with libogg, and what comes
// out (every sample of every channel, their count) must be what a player
// built on libvorbisfile plays.
#include "vorbis/vorbis_decoder.h"

#include <gtest/gtest.h>
#include <vorbis/codec.h>
#include <vorbis/vorbisfile.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/corpus.h"
#include "support/ogg_packets.h"

namespace korrin {
namespace {

using testing::data_path;
using testing::ogg_packet_copy;
using testing::ogg_stream_packets;
using testing::read_ogg_packets;

// Both decoders fill this struct, so their results compare field by field. A block of 1024 stereo
// samples adds 1024 to sample_count but 2048 floats to samples. Only decode_streams raises errors.
struct decoded_audio {
  std::vector<float> samples;  // interleaved
  int64_t sample_count = 0;
  int32_t errors = 0;
};

// Called by the decoder for its output, with context being the decoded_audio given to
// open_vorbis_decoder. It turns the per-channel planes into the same interleaved order that
// decode_with_vorbisfile writes, without which the two vectors could not be compared.
void keep_block(void* context, const vorbis_decoded_block& block) {
  decoded_audio* out = static_cast<decoded_audio*>(context);
  out->sample_count += block.sample_count;
  for (int32_t i = 0; i < block.sample_count; ++i)
    for (int32_t c = 0; c < block.channel_count; ++c) out->samples.push_back(block.planes[c][i]);
}

// The size is tested before memcmp so that a short first packet is not read past its end. Other
// streams multiplexed in the file, such as a skeleton, fail the match and are passed over.
bool is_vorbis(const ogg_stream_packets& stream) {
  return !stream.packets.empty() && stream.packets[0].content.size() >= 7 &&
         std::memcmp(stream.packets[0].content.data(), "\x01vorbis", 7) == 0;
}

// Every Vorbis stream of the file decoded in turn into one run of samples.
decoded_audio decode_streams(const std::string& path) {
  decoded_audio out;
  for (const ogg_stream_packets& stream : read_ogg_packets(path)) {
    // With fewer than three packets the header loop below would index past the end.
    if (!is_vorbis(stream) || stream.packets.size() < 3) continue;
    vorbis_info info;
    vorbis_comment comment;
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
    bool headers = true;
    for (size_t i = 0; i < 3 && headers; ++i) {
      const ogg_packet_copy& p = stream.packets[i];
      ogg_packet packet{};
      packet.packet = const_cast<unsigned char*>(p.content.data());
      packet.bytes = static_cast<long>(p.content.size());
      // libvorbis refuses an identification header whose packet is not marked as the beginning of
      // the stream.
      packet.b_o_s = i == 0;
      packet.packetno = p.packet_number;
      headers = vorbis_synthesis_headerin(&info, &comment, &packet) == 0;
    }
    if (headers) {
      int32_t error = 0;
      // The handle is scoped to this block, so it is gone before the vorbis_info it was opened on
      // is cleared below.
      vorbis_decoder_handle decoder = open_vorbis_decoder(&info, keep_block, &out, &error);
      EXPECT_NE(decoder, nullptr);
      // Audio starts after the three headers. EXPECT_NE does not stop the function, so the loop
      // tests the decoder again.
      for (size_t i = 3; decoder != nullptr && i < stream.packets.size(); ++i) {
        const ogg_packet_copy& p = stream.packets[i];
        const vorbis_decode_result r = vorbis_decode_packet(
            decoder.get(), p.content.data(), static_cast<int32_t>(p.content.size()),
            p.packet_number, p.granule, p.ends_stream);
        if (r.error != 0) out.errors += 1;
      }
    }
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
  }
  return out;
}

// libvorbisfile's decode of the whole file; false when it cannot open it.
bool decode_with_vorbisfile(const std::string& path, decoded_audio* out) {
  OggVorbis_File file;
  if (ov_fopen(path.c_str(), &file) != 0) return false;
  for (;;) {
    float** pcm = nullptr;
    int section = 0;
    const long n = ov_read_float(&file, &pcm, 4096, &section);
    // A hole is a gap in the data, after which reading can go on. Zero is the end of the file, and
    // any other negative value also ends the loop with what was read so far.
    if (n == OV_HOLE) continue;
    if (n <= 0) break;
    // Asked for on each read, since a later link of a chained file may have another channel count.
    const vorbis_info* info = ov_info(&file, section);
    out->sample_count += n;
    for (long i = 0; i < n; ++i)
      for (int c = 0; c < info->channels; ++c) out->samples.push_back(pcm[c][i]);
  }
  ov_clear(&file);
  return true;
}

TEST(VorbisDecoder, DecodesEachFileAsVorbisfilePlaysIt) {
  const char* const names[] = {"vorbis-chained-2links-ffmpeg-libvorbis.ogg",
                               "vorbis-gstreamer.ogg",
                               "vorbis-mono-16k-sox.ogg",
                               "vorbis-mono-22k-ffmpeg-libvorbis.ogg",
                               "vorbis-mono-8k-gstreamer.ogg",
                               "vorbis-stereo-44k1-ffmpeg-libvorbis.ogg",
                               "mux-vorbis-skeleton-gstreamer.ogg",
                               "damaged-vorbis-granule-behind.ogg",
                               "damaged-vorbis-granule-decreases.ogg",
                               "damaged-vorbis-granule-missing.ogg"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::string path = data_path(name);
    decoded_audio expected;
    ASSERT_TRUE(decode_with_vorbisfile(path, &expected));
    const decoded_audio ours = decode_streams(path);
    // Keeps two empty decodes from passing as equal.
    EXPECT_GT(expected.sample_count, 0);
    EXPECT_EQ(ours.sample_count, expected.sample_count);
    // Exact equality with no tolerance: one sample shifted, missing or rounded otherwise fails the
    // test.
    EXPECT_TRUE(ours.samples == expected.samples);
    EXPECT_EQ(ours.errors, 0);
  }
}

}  // namespace
}  // namespace korrin
