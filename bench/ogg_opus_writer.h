// Writes Ogg Opus pages for the benchmarks: whole pages with correct lacing
// and checksums, and the packets of a plausible encoder (identification and
// comment headers, 20 ms audio packets of varying size).
#ifndef KORRIN_BENCH_OGG_OPUS_WRITER_H_
#define KORRIN_BENCH_OGG_OPUS_WRITER_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "ogg/page.h"

namespace korrin::bench {

using bytes = std::vector<unsigned char>;

inline constexpr unsigned char first_page = 0x02;
inline constexpr unsigned char last_page = 0x04;

inline void put_le32(unsigned char* at, uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Appends one page holding the packets whole (each laced as a run of 255s
// closed by a smaller value). The packets must fit the 255 lacing values.
// The checksum is the definition's, one table step per byte, so the files
// do not depend on the faster forms being measured.
inline void append_page(bytes& out, uint32_t serial, uint32_t sequence, int64_t granule,
                        unsigned char flags, const std::vector<bytes>& packets) {
  const size_t start = out.size();
  out.insert(out.end(), {'O', 'g', 'g', 'S', 0, flags});
  for (int i = 0; i < 8; ++i)
    out.push_back(static_cast<unsigned char>(static_cast<uint64_t>(granule) >> (8 * i)));
  out.resize(out.size() + 12);
  put_le32(&out[start + 14], serial);
  put_le32(&out[start + 18], sequence);
  const size_t count_at = out.size();
  out.push_back(0);
  for (const bytes& packet : packets) {
    size_t left = packet.size();
    for (; left >= 255; left -= 255) out.push_back(255);
    out.push_back(static_cast<unsigned char>(left));
  }
  out[count_at] = static_cast<unsigned char>(out.size() - count_at - 1);
  for (const bytes& packet : packets) out.insert(out.end(), packet.begin(), packet.end());
  put_le32(&out[start + page_checksum_offset],
           page_checksum_bytewise(0, out.data() + start, out.size() - start));
}

// The 19-byte identification header of a family-0 stream.
inline bytes head_packet(int channels = 2, int pre_skip = 312) {
  bytes p = {'O',
             'p',
             'u',
             's',
             'H',
             'e',
             'a',
             'd',
             1,
             static_cast<unsigned char>(channels),
             static_cast<unsigned char>(pre_skip),
             static_cast<unsigned char>(pre_skip >> 8)};
  const uint32_t rate = 48000;
  for (int i = 0; i < 4; ++i) p.push_back(static_cast<unsigned char>(rate >> (8 * i)));
  p.insert(p.end(), {0, 0, 0});  // output gain 0, mapping family 0
  return p;
}

inline bytes tags_packet(const std::string& vendor, const std::vector<std::string>& comments) {
  bytes p = {'O', 'p', 'u', 's', 'T', 'a', 'g', 's'};
  auto put_string = [&p](const std::string& s) {
    const size_t at = p.size();
    p.resize(at + 4);
    put_le32(&p[at], static_cast<uint32_t>(s.size()));
    p.insert(p.end(), s.begin(), s.end());
  };
  put_string(vendor);
  const size_t at = p.size();
  p.resize(at + 4);
  put_le32(&p[at], static_cast<uint32_t>(comments.size()));
  for (const std::string& c : comments) put_string(c);
  return p;
}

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
inline bytes audio_packet(random_bits& random) {
  const uint32_t r = random.next();
  const size_t size = 200 + r % 241;
  bytes p(size);
  p[0] = (r >> 12) % 16 == 0 ? 0x7C : 0xFC;
  for (size_t i = 1; i < size; ++i) p[i] = static_cast<unsigned char>(random.next());
  return p;
}

inline constexpr int64_t samples_per_packet = 960;  // 20 ms at 48 kHz

}  // namespace korrin::bench

#endif  // KORRIN_BENCH_OGG_OPUS_WRITER_H_
