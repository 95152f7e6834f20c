// libspeex's decoder over a Speex stream's audio packets, one at a time:
// set up with the header's mode and rate (and its in-band stereo handler
// for a stereo stream), each packet read in place as one SpeexBits and
// decoded frame by frame, up to the header's frames per packet, the
// samples going to the caller's function.
#ifndef KORRIN_SPEEX_SPEEX_DECODER_H_
#define KORRIN_SPEEX_SPEEX_DECODER_H_

#include <cstdint>
#include <memory>

namespace korrin {

// One decoded frame: sample_count samples of channel_count channels,
// interleaved, full scale at 32768 (libspeex's scale). Valid only during
// the call.
struct speex_decoded_frame {
  const float* samples = nullptr;
  int32_t channel_count = 0;
  int32_t sample_count = 0;
};
using speex_frame_consumer = void (*)(void* context, const speex_decoded_frame& frame);

struct speex_decoder;
struct speex_decoder_release {
  void operator()(speex_decoder* decoder) const;
};
using speex_decoder_handle = std::unique_ptr<speex_decoder, speex_decoder_release>;

// A decoder for mode (0 narrowband, 1 wideband, 2 ultra-wideband) at rate,
// of channels (1 or 2) channels, frames_per_packet frames to a packet; its
// frames go to consume(context, frame) (a null consume drops them). Null
// when libspeex knows no such mode, the channels are neither 1 nor 2,
// frames_per_packet is below 1, or memory ran out.
speex_decoder_handle open_speex_decoder(int32_t mode, int32_t rate, int32_t channels,
                                        int32_t frames_per_packet, speex_frame_consumer consume,
                                        void* context);

// The decoder's frame size in samples per channel.
int32_t speex_decoder_frame_size(const speex_decoder* decoder);

// What came of one packet: error is 0, or speex_decode's -2 (a corrupt
// frame) or -3 (the frame read past the packet's end), at frame index
// frame; the frames decoded before it, and their samples per channel, were
// handed on. A packet whose bits end before frames_per_packet frames
// (speex_decode's -1) ends there without error: frames tells how many it
// held.
struct speex_decode_result {
  int32_t error = 0;
  int32_t frame = 0;
  int32_t frames = 0;
  int64_t samples = 0;
};

// One audio packet. keep_samples bounds the samples per channel handed on
// (the stream's end trimmed to its last granule position); -1 hands on all.
speex_decode_result speex_decode_packet(speex_decoder* decoder, const unsigned char* at,
                                        int32_t size, int64_t keep_samples);

}  // namespace korrin

#endif  // KORRIN_SPEEX_SPEEX_DECODER_H_
