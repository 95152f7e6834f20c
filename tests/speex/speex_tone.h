// A tone encoded by libspeex, for the tests of the Speex decoder and of
// korrin-check's decode of Speex streams.
#ifndef KORRIN_TESTS_SPEEX_SPEEX_TONE_H_
#define KORRIN_TESTS_SPEEX_SPEEX_TONE_H_

#include <speex/speex.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace korrin::testing {

// The tone's amplitude, of libspeex's 32768 full scale.
inline constexpr double tone_amplitude = 8000;

// Packets of frames_per_packet frames each, narrowband (160 samples a
// frame at 8 kHz), of a 440 Hz tone, from libspeex's encoder at quality 8.
inline std::vector<std::vector<unsigned char>> encode_tone(int32_t packets,
                                                           int32_t frames_per_packet) {
  std::vector<std::vector<unsigned char>> out;
  void* encoder = speex_encoder_init(speex_lib_get_mode(SPEEX_MODEID_NB));
  int quality = 8;
  speex_encoder_ctl(encoder, SPEEX_SET_QUALITY, &quality);
  SpeexBits bits;
  speex_bits_init(&bits);
  int64_t t = 0;
  float frame[160];
  for (int32_t p = 0; p < packets; ++p) {
    speex_bits_reset(&bits);
    for (int32_t f = 0; f < frames_per_packet; ++f) {
      for (float& s : frame) {
        s = static_cast<float>(tone_amplitude * std::sin(2 * M_PI * 440 * t / 8000.0));
        ++t;
      }
      speex_encode(encoder, frame, &bits);
    }
    speex_bits_insert_terminator(&bits);
    std::vector<unsigned char> packet(static_cast<size_t>(speex_bits_nbytes(&bits)));
    speex_bits_write(&bits, reinterpret_cast<char*>(packet.data()),
                     static_cast<int>(packet.size()));
    out.push_back(packet);
  }
  speex_bits_destroy(&bits);
  speex_encoder_destroy(encoder);
  return out;
}

}  // namespace korrin::testing

#endif  // KORRIN_TESTS_SPEEX_SPEEX_TONE_H_
