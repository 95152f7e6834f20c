// libFLAC's stream decoder driven one Ogg FLAC packet at a time: "fLaC",
// the mapping packet's STREAMINFO and each metadata block as a native FLAC
// stream's metadata, then every audio packet as one frame, each handed to
// the decoder through its read callback while the packet is in hand, so
// nothing of a packet is copied. What the decoder says of each packet comes
// back as a result, and the decoded samples go to the caller's function.
// Bounded memory: libFLAC's own buffers grow with a frame's block size and
// channels (at most 65,535 samples of 8 channels), never with the stream.
#ifndef KORRIN_FLAC_FLAC_DECODER_H_
#define KORRIN_FLAC_FLAC_DECODER_H_

#include <cstdint>
#include <memory>

namespace korrin {

// One decoded frame: channel_count planes of sample_count samples each, of
// bits_per_sample bits, signed. Valid only during the call.
struct flac_decoded_frame {
  const int32_t* const* planes = nullptr;
  int32_t channel_count = 0;
  int32_t sample_count = 0;
  int32_t bits_per_sample = 0;
};
using flac_frame_consumer = void (*)(void* context, const flac_decoded_frame& frame);

// What the decoder made of one packet.
inline constexpr int32_t flac_decode_ok = 0;
// libFLAC's error callback was called: error names its status
// (FLAC__STREAM_DECODER_ERROR_STATUS_...), the first of the packet.
inline constexpr int32_t flac_decode_error = 1;
// The decoder asked for more bytes than the packet holds: a frame or a
// metadata block runs past its packet.
inline constexpr int32_t flac_decode_short = 2;
// The decoder stopped for good (no memory, or a state it cannot leave):
// error names its state; later packets are not decoded.
inline constexpr int32_t flac_decode_stopped = 3;

struct flac_decode_result {
  int32_t outcome = flac_decode_ok;
  const char* error = nullptr;  // a constant of libFLAC's, or null
  int32_t errors = 0;           // calls of the error callback for the packet
  int32_t frames = 0;           // frames handed to the consumer
  int64_t samples = 0;          // samples per channel in them
  // Silence put before the packet's frame in the place of frames lost
  // since the decoder started over (handed to the consumer, not counted in
  // frames or samples).
  int64_t filled = 0;
};

struct flac_decoder;
struct flac_decoder_release {
  void operator()(flac_decoder* decoder) const;
};
using flac_decoder_handle = std::unique_ptr<flac_decoder, flac_decoder_release>;

// A decoder whose frames go to consume(context, frame) (a null consume
// drops them), checking the decoded samples against STREAMINFO's MD5
// signature. Null when memory or libFLAC's set-up fails.
flac_decoder_handle open_flac_decoder(flac_frame_consumer consume, void* context);

// The mapping packet's STREAMINFO block: its 4-byte block header and 34
// bytes, as mapping[13, 51) of a mapping packet holds them. Any other
// size, or a decoder that already has it, is refused (flac_decode_stopped).
flac_decode_result flac_decoder_streaminfo(flac_decoder* decoder, const unsigned char* block,
                                           int32_t size);

// One header packet after the mapping packet: one metadata block, its
// header and body, as it stands (the last one's header says it is last).
flac_decode_result flac_decoder_metadata(flac_decoder* decoder, const unsigned char* at,
                                         int32_t size);

// One audio packet, a frame. The first ends the metadata.
flac_decode_result flac_decoder_frame(flac_decoder* decoder, const unsigned char* at, int32_t size);

// The stream's end: whatever the decoder still holds (bytes after the last
// frame) is read, then the MD5 signature compared. *md5_checked is 1 when
// the comparison was made (STREAMINFO had a signature, and no packet made
// the decoder start over), *md5_matches its result (1 when not checked).
flac_decode_result flac_decoder_end(flac_decoder* decoder, int32_t* md5_checked,
                                    int32_t* md5_matches);

}  // namespace korrin

#endif  // KORRIN_FLAC_FLAC_DECODER_H_
