// Opus audio packets for the tests of the framing check: generated ones
// near the edges of RFC 6716's framing rules, and a stream of any packets
// laid out on pages as a muxer would.
#ifndef KORRIN_TESTS_SUPPORT_OPUS_PACKETS_H_
#define KORRIN_TESTS_SUPPORT_OPUS_PACKETS_H_

#include <cstdint>
#include <random>
#include <vector>

#include "support/page_builder.h"

namespace korrin::testing {

// One stream's packet (self-delimited or not) of random TOC, frame count,
// padding and lengths, mostly of a layout near the rules' edges rather
// than noise, with as often as not a few bytes more or fewer than its
// lengths ask for, and now and then cut anywhere. A toc of 0 to 255 is the
// packet's TOC byte and a count of 0 to 63 a code 3 packet's frame count;
// -1 draws them.
bytes generated_stream_packet(std::mt19937* random, bool self_delimited, int toc = -1,
                              int count = -1);

// A packet of streams elementary streams: every one but the last
// self-delimited; in three packets of four, every stream of the first
// one's TOC byte and frame count.
bytes generated_opus_packet(std::mt19937* random, int32_t streams);

// An Ogg Opus stream of serial 1: the identification header given (as its
// bytes) alone on the first page, a comment header on the second, then the
// packets laced in order on pages of at most 255 segments, a packet
// continued onto the next page where it does not fit, the last page
// flagged. Granule positions count 960 samples a packet.
bytes opus_stream_of_packets(const bytes& head, const std::vector<bytes>& packets);

}  // namespace korrin::testing

#endif  // KORRIN_TESTS_SUPPORT_OPUS_PACKETS_H_
