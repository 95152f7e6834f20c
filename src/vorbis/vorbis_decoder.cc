/*
 * Feeds Vorbis audio packets to libvorbis and passes the floats that come out to a callback,
 * storing none itself. Opening sets up the synthesis state, then the block that works on it, and
 * flags each once it stands, so that release undoes just what was done. Packets must come in
 * stream order, because each block is overlapped with the one before it; a restart drops that
 * link.
 */
#include "vorbis/vorbis_decoder.h"

#include <new>

namespace korrin {

struct vorbis_decoder {
  vorbis_dsp_state dsp{};
  vorbis_block block{};
  int32_t has_dsp = 0;
  int32_t has_block = 0;
  vorbis_block_consumer consume = nullptr;
  void* context = nullptr;
};

void vorbis_decoder_release::operator()(vorbis_decoder* decoder) const {
  if (decoder == nullptr) return;
  // The block was initialised on the dsp state, so it is cleared while that state still stands.
  if (decoder->has_block) vorbis_block_clear(&decoder->block);
  if (decoder->has_dsp) vorbis_dsp_clear(&decoder->dsp);
  delete decoder;
}

int64_t vorbis_decoder_bytes(const vorbis_info* info) {
  const long long_block = vorbis_info_blocksize(const_cast<vorbis_info*>(info), 1);
  const int64_t block = long_block > 0 ? long_block : 8192;
  const int64_t channels = info->channels > 0 ? info->channels : 1;
  // Stereo with a long block of 2048 gives (2 * 3 + 8) * 2048 * 4 = 114688 bytes, plus 65536, so
  // 180224.
  return (channels * 3 + 8) * block * static_cast<int64_t>(sizeof(float)) + (int64_t{64} << 10);
}

vorbis_decoder_handle open_vorbis_decoder(vorbis_info* info, vorbis_block_consumer consume,
                                          void* context, int32_t* error) {
  *error = 0;
  if (info == nullptr || info->channels <= 0) {
    *error = OV_EINVAL;
    return nullptr;
  }
  const long long_block = vorbis_info_blocksize(info, 1);
  if (long_block <= 0) {
    *error = OV_EINVAL;
    return nullptr;
  }
  vorbis_decoder_handle decoder(new (std::nothrow) vorbis_decoder);
  if (decoder == nullptr) {
    *error = 1;
    return nullptr;
  }
  decoder->consume = consume;
  decoder->context = context;
  // If this fails, has_dsp is still 0 and the handle frees the struct without clearing the dsp
  // state.
  const int result = vorbis_synthesis_init(&decoder->dsp, info);
  if (result != 0) {
    *error = result;
    return nullptr;
  }
  decoder->has_dsp = 1;
  if (vorbis_block_init(&decoder->dsp, &decoder->block) != 0) {
    *error = 1;
    return nullptr;
  }
  decoder->has_block = 1;
  return decoder;
}

vorbis_decode_result vorbis_decode_packet(vorbis_decoder* decoder, const unsigned char* at,
                                          int32_t size, int64_t packet_number, int64_t granule,
                                          int32_t ends_stream) {
  vorbis_decode_result result;
  if (decoder == nullptr) {
    result.error = OV_EFAULT;
    return result;
  }
  ogg_packet packet{};
  // libvorbis reads the packet and never writes to it.
  packet.packet = const_cast<unsigned char*>(at);
  packet.bytes = size;
  packet.packetno = packet_number;
  packet.granulepos = granule;
  packet.e_o_s = ends_stream != 0 ? 1 : 0;
  result.error = vorbis_synthesis(&decoder->block, &packet);
  if (result.error != 0) return result;
  result.error = vorbis_synthesis_blockin(&decoder->dsp, &decoder->block);
  if (result.error != 0) {
    result.in_blockin = 1;
    return result;
  }
  float** pcm = nullptr;
  // vorbis_synthesis_pcmout shows the pending samples without taking them, so without the read
  // below the loop would get the same ones for ever. The planes point into libvorbis's own
  // buffers, hence the callback runs before the read.
  for (;;) {
    const int count = vorbis_synthesis_pcmout(&decoder->dsp, &pcm);
    if (count <= 0) break;
    if (decoder->consume != nullptr) {
      vorbis_decoded_block out;
      out.planes = pcm;
      out.channel_count = decoder->dsp.vi->channels;
      out.sample_count = count;
      decoder->consume(decoder->context, out);
    }
    result.samples += count;
    vorbis_synthesis_read(&decoder->dsp, count);
  }
  return result;
}

void vorbis_decoder_restart(vorbis_decoder* decoder) {
  if (decoder != nullptr && decoder->has_dsp) vorbis_synthesis_restart(&decoder->dsp);
}

}  // namespace korrin
