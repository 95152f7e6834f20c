/* Writes a short first-order ambisonic Opus file (4 channels, channel
 * mapping family 3) with libopusenc, for the test data. The signal is a
 * fixed sum of tones, so every run writes the same bytes.
 *
 *   cc -O2 -o make_ambisonic_sample scripts/make_ambisonic_sample.c \
 *      $(pkg-config --cflags --libs libopusenc) -lm
 *   ./make_ambisonic_sample tests/data/opus-ambisonic-family3-libopusenc.opus
 */
#include <math.h>
#include <stdio.h>
#include <opusenc.h>

enum { channels = 4, rate = 48000, seconds = 3, block = 960 };

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: %s OUT.opus\n", argv[0]);
    return 2;
  }
  int error = 0;
  OggOpusComments* comments = ope_comments_create();
  ope_comments_add(comments, "TITLE", "first-order ambisonics");
  OggOpusEnc* enc = ope_encoder_create_file(argv[1], comments, rate, channels, 3, &error);
  if (enc == NULL) {
    fprintf(stderr, "cannot create %s: %s\n", argv[1], ope_strerror(error));
    return 1;
  }
  ope_encoder_ctl(enc, OPE_SET_SERIALNO(3003));
  ope_encoder_ctl(enc, OPUS_SET_BITRATE(96000));
  static opus_int16 pcm[block * channels];
  for (long start = 0; start < (long)rate * seconds; start += block) {
    for (int i = 0; i < block; ++i) {
      double t = (double)(start + i) / rate;
      double w = 0.4 * sin(2 * M_PI * 220.0 * t) + 0.2 * sin(2 * M_PI * 330.0 * t);
      /* W, then Y, Z and X of a source circling the listener once a second. */
      pcm[i * channels + 0] = (opus_int16)(w * 16000);
      pcm[i * channels + 1] = (opus_int16)(w * sin(2 * M_PI * t) * 16000);
      pcm[i * channels + 2] = (opus_int16)(w * 0.1 * 16000);
      pcm[i * channels + 3] = (opus_int16)(w * cos(2 * M_PI * t) * 16000);
    }
    error = ope_encoder_write(enc, pcm, block);
    if (error != OPE_OK) break;
  }
  if (error == OPE_OK) error = ope_encoder_drain(enc);
  ope_encoder_destroy(enc);
  ope_comments_destroy(comments);
  if (error != OPE_OK) {
    fprintf(stderr, "encoding failed: %s\n", ope_strerror(error));
    return 1;
  }
  return 0;
}
