// Packet durations from an Opus packet's table-of-contents byte and, for
// frame count code 3, its frame count byte.
#ifndef KORRIN_OPUS_TOC_H_
#define KORRIN_OPUS_TOC_H_

#include <cstdint>

namespace korrin {

// Samples per frame at the given rate; reads the first byte only.
int32_t toc_frame_samples(const unsigned char* packet, int32_t sample_rate);

// The number of frames in the packet (0 to 63 for code 3), -1 when length is
// 0 or negative (nothing is read), -4 for a code 3 packet shorter than 2
// bytes. Reads at most the first two bytes.
int32_t toc_frame_count(const unsigned char* packet, int32_t length);

}  // namespace korrin

#endif  // KORRIN_OPUS_TOC_H_
