// Packet durations from an Opus packet's table-of-contents byte and, for
// frame count code 3, its frame count byte.
#ifndef KORRIN_OPUS_TOC_H_
#define KORRIN_OPUS_TOC_H_

#include <array>
#include <cstdint>

namespace korrin {

// Samples per frame at the given rate; reads the first byte only.
constexpr int32_t toc_frame_samples(const unsigned char* packet, int32_t sample_rate) {
  const unsigned char toc = packet[0];
  const int32_t size_code = (toc >> 3) & 3;
  if (toc & 0x80) return (sample_rate << size_code) / 400;  // CELT-only
  if ((toc & 0x60) == 0x60) return (toc & 0x08) ? sample_rate / 50 : sample_rate / 100;  // hybrid
  if (size_code == 3) return sample_rate * 60 / 1000;  // SILK-only
  return (sample_rate << size_code) / 100;
}

// toc_frame_samples at 48000 Hz for every TOC byte: one load where the
// analyser meets a packet, instead of branches on the mode that a stream
// mixing CELT and hybrid packets keeps mispredicting.
inline constexpr std::array<int32_t, 256> toc_frame_samples_48k = [] {
  std::array<int32_t, 256> table{};
  for (int i = 0; i < 256; ++i) {
    const unsigned char toc = static_cast<unsigned char>(i);
    table[i] = toc_frame_samples(&toc, 48000);
  }
  return table;
}();

// The number of frames in the packet (0 to 63 for code 3), -1 when length is
// 0 or negative (nothing is read), -4 for a code 3 packet shorter than 2
// bytes. Reads at most the first two bytes.
int32_t toc_frame_count(const unsigned char* packet, int32_t length);

}  // namespace korrin

#endif  // KORRIN_OPUS_TOC_H_
