// The Speex decoder over packets libspeex's own encoder made from a known
// tone: the samples a packet holds, the tone's level through the codec, and
// packets the decoder must refuse or stop in.
#include "speex/speex_decoder.h"

#include <gtest/gtest.h>
#include <speex/speex.h>

#include <cmath>
#include <vector>

#include "speex/speex_tone.h"

namespace korrin {
namespace {

using bytes = std::vector<unsigned char>;

using testing::encode_tone;
using testing::tone_amplitude;

struct heard {
  std::vector<float> samples;
};
void keep(void* context, const speex_decoded_frame& frame) {
  heard* h = static_cast<heard*>(context);
  h->samples.insert(h->samples.end(), frame.samples,
                    frame.samples + int64_t{frame.sample_count} * frame.channel_count);
}

TEST(SpeexDecoder, DecodesEveryFrameOfEachPacketAtTheTonesLevel) {
  for (const int32_t frames_per_packet : {1, 3}) {
    SCOPED_TRACE(frames_per_packet);
    const std::vector<bytes> packets = encode_tone(40, frames_per_packet);
    heard h;
    speex_decoder_handle decoder = open_speex_decoder(0, 8000, 1, frames_per_packet, keep, &h);
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(speex_decoder_frame_size(decoder.get()), 160);
    for (const bytes& p : packets) {
      const speex_decode_result r =
          speex_decode_packet(decoder.get(), p.data(), static_cast<int32_t>(p.size()), -1);
      EXPECT_EQ(r.error, 0);
      EXPECT_EQ(r.frames, frames_per_packet);
      EXPECT_EQ(r.samples, 160 * frames_per_packet);
    }
    ASSERT_EQ(h.samples.size(), size_t{40} * 160 * frames_per_packet);
    // Past the codec's start-up, the tone's root mean square within 3 dB
    // of what went in.
    double energy = 0;
    const size_t from = 1600;
    for (size_t i = from; i < h.samples.size(); ++i) energy += h.samples[i] * h.samples[i];
    const double rms = std::sqrt(energy / static_cast<double>(h.samples.size() - from));
    EXPECT_NEAR(20 * std::log10(rms / (tone_amplitude / std::sqrt(2.0))), 0, 3);
  }
}

TEST(SpeexDecoder, TrimsThePacketToTheSamplesKept) {
  const std::vector<bytes> packets = encode_tone(1, 2);
  heard h;
  speex_decoder_handle decoder = open_speex_decoder(0, 8000, 1, 2, keep, &h);
  ASSERT_NE(decoder, nullptr);
  const speex_decode_result r = speex_decode_packet(decoder.get(), packets[0].data(),
                                                    static_cast<int32_t>(packets[0].size()), 200);
  EXPECT_EQ(r.frames, 2);
  EXPECT_EQ(r.samples, 200);
  EXPECT_EQ(h.samples.size(), 200u);
}

TEST(SpeexDecoder, StopsAtAnInvalidModeAndAtThePacketsEnd) {
  // A narrowband frame begins with a 0 bit (no wideband layer) and a
  // 4-bit mode; 10 is none of libspeex's.
  const bytes invalid = {0x50, 0, 0, 0};
  // A packet of one encoded frame where the header promises 1,000,000:
  // the frames after it are not there, and the packet ends without error.
  const bytes one_frame = encode_tone(1, 1)[0];
  struct row {
    const bytes* packet;
    int32_t frames_per_packet;
    int32_t error;
    int32_t frames;
  };
  const row rows[] = {{&invalid, 1, -2, 0}, {&one_frame, 1000000, 0, 1}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.frames_per_packet);
    speex_decoder_handle decoder =
        open_speex_decoder(0, 8000, 1, r.frames_per_packet, nullptr, nullptr);
    ASSERT_NE(decoder, nullptr);
    const speex_decode_result result = speex_decode_packet(
        decoder.get(), r.packet->data(), static_cast<int32_t>(r.packet->size()), -1);
    EXPECT_EQ(result.error, r.error);
    EXPECT_EQ(result.frames, r.frames);
  }
}

TEST(SpeexDecoder, IsNotSetUpForAModeOrChannelsLibspeexLacks) {
  EXPECT_EQ(open_speex_decoder(3, 8000, 1, 1, nullptr, nullptr), nullptr);
  EXPECT_EQ(open_speex_decoder(-1, 8000, 1, 1, nullptr, nullptr), nullptr);
  EXPECT_EQ(open_speex_decoder(0, 8000, 3, 1, nullptr, nullptr), nullptr);
  EXPECT_EQ(open_speex_decoder(0, 8000, 1, 0, nullptr, nullptr), nullptr);
  EXPECT_NE(open_speex_decoder(2, 32000, 2, 1, nullptr, nullptr), nullptr);
}

}  // namespace
}  // namespace korrin
