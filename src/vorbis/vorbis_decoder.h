// libvorbis's synthesis of a Vorbis stream's audio packets, one at a time,
// from the vorbis_info its three headers filled: each packet through
// vorbis_synthesis and vorbis_synthesis_blockin, and the samples it
// completes, as libvorbis returns them (the start and the end trimmed to
// the granule positions the packets carry), to the caller's function.
#ifndef KORRIN_VORBIS_VORBIS_DECODER_H_
#define KORRIN_VORBIS_VORBIS_DECODER_H_

#include <vorbis/codec.h>

#include <cstdint>
#include <memory>

namespace korrin {

// Samples of one packet: channel_count planes of sample_count floats, full
// scale at 1. Valid only during the call.
struct vorbis_decoded_block {
  const float* const* planes = nullptr;
  int32_t channel_count = 0;
  int32_t sample_count = 0;
};
using vorbis_block_consumer = void (*)(void* context, const vorbis_decoded_block& block);

// The bytes a decoder over info holds, near enough to bound memory by:
// libvorbis keeps some three blocks of floats per channel at the long block
// size, and lookup tables of a few blocks.
int64_t vorbis_decoder_bytes(const vorbis_info* info);

struct vorbis_decoder;
struct vorbis_decoder_release {
  void operator()(vorbis_decoder* decoder) const;
};
using vorbis_decoder_handle = std::unique_ptr<vorbis_decoder, vorbis_decoder_release>;

// A decoder over info, which has read all three headers and outlives the
// decoder; its samples go to consume(context, block) (a null consume drops
// them). Null, with *error set, when libvorbis cannot set one up (its
// result, OV_EINVAL and the like; 1 when memory ran out).
vorbis_decoder_handle open_vorbis_decoder(vorbis_info* info, vorbis_block_consumer consume,
                                          void* context, int32_t* error);

// What libvorbis made of one packet: 0, or the error of vorbis_synthesis
// (OV_ENOTAUDIO, OV_EBADPACKET) or of vorbis_synthesis_blockin (OV_EINVAL),
// the packet then leaving the decoder as it was; and the samples it
// completed.
struct vorbis_decode_result {
  int32_t error = 0;
  int32_t in_blockin = 0;  // the error is vorbis_synthesis_blockin's
  int64_t samples = 0;
};

// One audio packet: granule is the granule position it carries (-1 unless
// it is the last packet to end on its page), ends_stream is nonzero for the
// last packet of the stream's last page.
vorbis_decode_result vorbis_decode_packet(vorbis_decoder* decoder, const unsigned char* at,
                                          int32_t size, int64_t packet_number, int64_t granule,
                                          int32_t ends_stream);

// Packets were lost: the next one starts a new run and completes nothing,
// as the first packet of a stream does.
void vorbis_decoder_restart(vorbis_decoder* decoder);

}  // namespace korrin

#endif  // KORRIN_VORBIS_VORBIS_DECODER_H_
