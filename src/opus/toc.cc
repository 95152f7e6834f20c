#include "opus/toc.h"

namespace korrin {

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
