// The Opus identification header and its parser.
//
// Layout (multi-byte fields little-endian):
//   offset  width  content
//        0      8  "OpusHead"
//        8      1  version
//        9      1  output channel count
//       10      2  pre-skip (unsigned, samples at 48 kHz)
//       12      4  input sample rate (unsigned, Hz)
//       16      2  output gain (signed, Q7.8 dB)
//       18      1  channel mapping family
//       19      1  stream count N           (families other than 0)
//       20      1  coupled stream count M   (families other than 0)
//       21      C  channel mapping table    (families other than 0 and 3)
//       21  2xCxK  demixing matrix          (family 3, ambisonics: K = N + M)
#ifndef KORRIN_OPUS_OPUS_ID_HEADER_H_
#define KORRIN_OPUS_OPUS_ID_HEADER_H_

#include <cstdint>

namespace korrin {

struct opus_id_header {
  int32_t header_version = 0;
  int32_t channel_count = 0;
  int32_t pre_skip = 0;     // 0 to 65535
  uint32_t input_rate = 0;  // 0 when not given
  int32_t output_gain = 0;  // -32768 to 32767, in 1/256 dB
  int32_t mapping_family = 0;
  int32_t stream_count = 0;
  int32_t coupled_count = 0;
  // Per output channel, the decoded channel that feeds it (255: silence);
  // only the first channel_count entries carry meaning. Not read for family
  // 3, whose demixing matrix is skipped, not kept.
  unsigned char channel_mapping[256] = {};
};

// The most bytes parse_opus_id_header reads of a packet, whatever its
// length: the 21 bytes up to the coupled stream count and a mapping table of
// at most 255 channels. It needs the packet's true length besides.
inline constexpr int32_t opus_id_header_read_limit = 21 + 255;

// Reads the identification header in packet[0, length) into header. Returns
// 1 when it is valid, 0 otherwise. Prints and allocates nothing. On failure
// the fields stored before the failing check keep what was read and the
// rest keep what they held.
int32_t parse_opus_id_header(const unsigned char* packet, int32_t length, opus_id_header* header);

}  // namespace korrin

#endif  // KORRIN_OPUS_OPUS_ID_HEADER_H_
