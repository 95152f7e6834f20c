// The benchmarks' encoder-like audio: a small deterministic generator and
// the 20 ms packets of varying size it makes. Pages and headers come from
// the test page builder (tests/support/page_builder.h).
#ifndef KORRIN_BENCH_RANDOM_PACKETS_H_
#define KORRIN_BENCH_RANDOM_PACKETS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/page_builder.h"

namespace korrin::bench {

using bytes = korrin::testing::bytes;

// A small deterministic generator, so every run writes the same files.
struct random_bits {
  uint64_t state = 0x9E3779B97F4A7C15u;
  uint32_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return static_cast<uint32_t>(state >> 16);
  }
};

// One 20 ms stereo audio packet: mostly fullband CELT (TOC 0xFC), now and
// then hybrid (TOC 0x7C), one frame each, with a variable-rate size around
// 320 bytes (128 kbit/s).
inline bytes random_audio_packet(random_bits& random) {
  const uint32_t r = random.next();
  const size_t size = 200 + r % 241;
  bytes p(size);
  p[0] = (r >> 12) % 16 == 0 ? 0x7C : 0xFC;
  for (size_t i = 1; i < size; ++i) p[i] = static_cast<unsigned char>(random.next());
  return p;
}

inline constexpr int64_t samples_per_packet = 960;  // 20 ms at 48 kHz

// Appends one page holding the packets whole, built by the page builder.
inline void append_page(bytes& out, uint32_t serial, uint32_t sequence, int64_t granule,
                        unsigned char flags, std::vector<bytes> packets) {
  korrin::testing::page_layout layout;
  layout.serial = serial;
  layout.sequence = sequence;
  layout.granule = granule;
  layout.flags = flags;
  layout.packets = std::move(packets);
  const bytes page = korrin::testing::build_page(layout);
  out.insert(out.end(), page.begin(), page.end());
}

}  // namespace korrin::bench

#endif  // KORRIN_BENCH_RANDOM_PACKETS_H_
