#include "opus/toc.h"

namespace korrin {

int32_t toc_frame_samples(const unsigned char* packet, int32_t sample_rate) {
  const unsigned char toc = packet[0];
  const int32_t size_code = (toc >> 3) & 3;
  if (toc & 0x80) return (sample_rate << size_code) / 400;  // CELT-only
  if ((toc & 0x60) == 0x60) return (toc & 0x08) ? sample_rate / 50 : sample_rate / 100;  // hybrid
  if (size_code == 3) return sample_rate * 60 / 1000;  // SILK-only
  return (sample_rate << size_code) / 100;
}

int32_t toc_frame_count(const unsigned char* packet, int32_t length) {
  if (length <= 0) return -1;
  switch (packet[0] & 3) {
    case 0:
      return 1;
    case 1:
    case 2:
      return 2;
    default:
      if (length < 2) return -4;
      return packet[1] & 0x3F;
  }
}

}  // namespace korrin
