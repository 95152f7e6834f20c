/*
 * Turns the audio packets of a Speex stream into float samples through libspeex. Opening builds
 * one decoder that holds libspeex's state, the stereo state of a two-channel stream and a single
 * frame buffer; decoding then fills that buffer frame after frame and passes it to the caller's
 * function. libspeex's state carries over from one packet to the next, so packets must come in
 * stream order. The buffer is reused, so a consumer that needs samples later must copy them.
 */
#include "speex/speex_decoder.h"

#include <speex/speex.h>
#include <speex/speex_callbacks.h>
#include <speex/speex_stereo.h>

#include <new>
#include <vector>

namespace korrin {

struct speex_decoder {
  void* state = nullptr;
  SpeexStereoState* stereo = nullptr;
  int32_t channels = 1;
  int32_t frame_size = 0;
  int32_t frames_per_packet = 1;
  // One frame of output: frame_size samples per channel, interleaved once
  // the stereo handler has spread them.
  std::vector<float> frame;
  speex_frame_consumer consume = nullptr;
  void* context = nullptr;
};

void speex_decoder_release::operator()(speex_decoder* decoder) const {
  if (decoder == nullptr) return;
  if (decoder->state != nullptr) speex_decoder_destroy(decoder->state);
  if (decoder->stereo != nullptr) speex_stereo_state_destroy(decoder->stereo);
  delete decoder;
}

speex_decoder_handle open_speex_decoder(int32_t mode, int32_t rate, int32_t channels,
                                        int32_t frames_per_packet, speex_frame_consumer consume,
                                        void* context) {
  if (mode < 0 || mode >= SPEEX_NB_MODES || (channels != 1 && channels != 2) ||
      frames_per_packet < 1)
    return nullptr;
  const SpeexMode* speex_mode = speex_lib_get_mode(mode);
  if (speex_mode == nullptr) return nullptr;
  // Held by its handle from here on, so each early return below releases whatever was built up to
  // then.
  speex_decoder_handle decoder(new (std::nothrow) speex_decoder);
  if (decoder == nullptr) return nullptr;
  decoder->consume = consume;
  decoder->context = context;
  decoder->channels = channels;
  decoder->frames_per_packet = frames_per_packet;
  decoder->state = speex_decoder_init(speex_mode);
  if (decoder->state == nullptr) return nullptr;
  spx_int32_t sampling_rate = rate;
  speex_decoder_ctl(decoder->state, SPEEX_SET_SAMPLING_RATE, &sampling_rate);
  int frame_size = 0;
  speex_decoder_ctl(decoder->state, SPEEX_GET_FRAME_SIZE, &frame_size);
  if (frame_size <= 0) return nullptr;
  decoder->frame_size = frame_size;
  if (channels == 2) {
    decoder->stereo = speex_stereo_state_init();
    if (decoder->stereo == nullptr) return nullptr;
    // The request handler writes the stereo balance it finds in the bits to this state, and
    // speex_decode_stereo reads it from there, so both must be given the same object.
    SpeexCallback callback{};
    callback.callback_id = SPEEX_INBAND_STEREO;
    callback.func = speex_std_stereo_request_handler;
    callback.data = decoder->stereo;
    speex_decoder_ctl(decoder->state, SPEEX_SET_HANDLER, &callback);
  }
  try {
    // speex_decode writes frame_size mono samples and speex_decode_stereo spreads them in place to
    // twice as many, so the stereo buffer needs its full size beforehand: 320 samples become 640
    // floats.
    decoder->frame.resize(static_cast<size_t>(frame_size) * static_cast<size_t>(channels));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return decoder;
}

int32_t speex_decoder_frame_size(const speex_decoder* decoder) {
  return decoder != nullptr ? decoder->frame_size : 0;
}

speex_decode_result speex_decode_packet(speex_decoder* decoder, const unsigned char* at,
                                        int32_t size, int64_t keep_samples) {
  speex_decode_result result;
  if (decoder == nullptr || size <= 0) return result;
  SpeexBits bits{};
  // The packet is read in place: libspeex reads the buffer it is given
  // for decoding and never writes to it, nor frees it.
  speex_bits_set_bit_buffer(&bits, const_cast<unsigned char*>(at), size);
  for (int32_t frame = 0; frame < decoder->frames_per_packet; ++frame) {
    const int left_before = speex_bits_remaining(&bits);
    const int status = speex_decode(decoder->state, &bits, decoder->frame.data());
    if (status == -1) break;
    if (status != 0) {
      result.error = -2;
      result.frame = frame;
      break;
    }
    // The count goes negative once a read ran past the end, even where speex_decode returned 0, so
    // such a frame is refused before it is counted.
    if (speex_bits_remaining(&bits) < 0) {
      result.error = -3;
      result.frame = frame;
      break;
    }
    if (decoder->channels == 2)
      speex_decode_stereo(decoder->frame.data(), decoder->frame_size, decoder->stereo);
    result.frames += 1;
    int64_t count = decoder->frame_size;
    // With frames of 160 samples and keep_samples 200, the first frame hands on 160, the second 40
    // and later ones none. Those are still decoded and counted in frames, which keeps libspeex's
    // state in step for the next packet.
    if (keep_samples >= 0) {
      const int64_t room = keep_samples - result.samples;
      if (count > room) count = room < 0 ? 0 : room;
    }
    if (count > 0 && decoder->consume != nullptr) {
      speex_decoded_frame out;
      out.samples = decoder->frame.data();
      out.channel_count = decoder->channels;
      out.sample_count = static_cast<int32_t>(count);
      decoder->consume(decoder->context, out);
    }
    result.samples += count;
    // A frame that read no bits would be read again for ever.
    if (speex_bits_remaining(&bits) >= left_before) break;
  }
  return result;
}

}  // namespace korrin
