// The framing check of Opus packets: packets built to break each of R1 to
// R7 and to meet each at its boundary, multistream packets in the
// self-delimiting framing, and a large generated set, each held against
// libopus: opus_packet_parse for a packet of one stream, and for several
// streams opus_multistream_packet_unpad, which parses every stream's
// packet but the last self-delimited and fails on the first that is not
// well formed, with the multistream decoder, which also holds every stream
// to the first one's duration (support/libopus_oracle.h).
#include "rules/opus_framing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "support/libopus_oracle.h"
#include "support/opus_packets.h"
#include "support/page_builder.h"

namespace korrin {
namespace {

using testing::bytes;

using testing::libopus_accepts;

bytes of(std::initializer_list<int> values) {
  bytes b;
  for (int v : values) b.push_back(static_cast<unsigned char>(v));
  return b;
}

bytes with_zeros(bytes b, size_t count) {
  b.insert(b.end(), count, 0);
  return b;
}

// TOC bytes: CELT-only 20 ms (six frames make 120 ms), CELT-only 2.5 ms
// (48 frames), SILK-only 60 ms (two frames); SILK-only 40 ms and CELT-only
// 10 ms for durations.
constexpr int celt20 = 31 << 3;
constexpr int celt2_5 = 16 << 3;
constexpr int silk60 = 3 << 3;
constexpr int silk40 = 2 << 3;
constexpr int celt10 = 30 << 3;

struct framing_case {
  const char* name;
  bytes packet;
  int32_t streams;
  int32_t requirement;  // 0: well formed
  int32_t elementary_stream;
  int32_t elementary_at;
  int32_t fault_at;
};

std::vector<framing_case> cases() {
  return {
      // R1.
      {"empty packet", {}, 1, 1, 0, 0, 0},
      // Code 0 and R2.
      {"code 0, TOC alone", of({celt20}), 1, 0, 0, 0, 0},
      {"code 0, frame of 1275", with_zeros(of({celt20}), 1275), 1, 0, 0, 0, 0},
      {"code 0, frame of 1276", with_zeros(of({celt20}), 1276), 1, 2, 0, 0, 1},
      // Code 1: R3, R2.
      {"code 1, TOC alone", of({celt20 | 1}), 1, 0, 0, 0, 0},
      {"code 1, two frames of 1", with_zeros(of({celt20 | 1}), 2), 1, 0, 0, 0, 0},
      {"code 1, one byte after the TOC", with_zeros(of({celt20 | 1}), 1), 1, 3, 0, 0, 0},
      {"code 1, 2551 bytes", with_zeros(of({celt20 | 1}), 2550), 1, 0, 0, 0, 0},
      {"code 1, 2553 bytes", with_zeros(of({celt20 | 1}), 2552), 1, 2, 0, 0, 1},
      // Code 2: R4, R2.
      {"code 2, TOC alone", of({celt20 | 2}), 1, 4, 0, 0, 1},
      {"code 2, first frame the rest", with_zeros(of({celt20 | 2, 5}), 5), 1, 0, 0, 0, 0},
      {"code 2, first frame past the end", with_zeros(of({celt20 | 2, 5}), 4), 1, 4, 0, 0, 1},
      {"code 2, two-byte length cut", of({celt20 | 2, 252}), 1, 4, 0, 0, 1},
      {"code 2, two-byte length 256", with_zeros(of({celt20 | 2, 252, 1}), 256), 1, 0, 0, 0, 0},
      {"code 2, two-byte length 1275", with_zeros(of({celt20 | 2, 255, 255}), 1275), 1, 0, 0, 0, 0},
      {"code 2, second frame 1275", with_zeros(of({celt20 | 2, 0}), 1275), 1, 0, 0, 0, 0},
      {"code 2, second frame 1276", with_zeros(of({celt20 | 2, 0}), 1276), 1, 2, 0, 0, 2},
      // Code 3: R5.
      {"code 3, no count byte", of({celt20 | 3}), 1, 6, 0, 0, 1},
      {"code 3, no frame", of({celt20 | 3, 0}), 1, 5, 0, 0, 1},
      {"code 3, six frames of 20 ms", of({celt20 | 3, 6}), 1, 0, 0, 0, 0},
      {"code 3, seven frames of 20 ms", of({celt20 | 3, 7}), 1, 5, 0, 0, 1},
      {"code 3, 48 frames of 2.5 ms", with_zeros(of({celt2_5 | 3, 48}), 48), 1, 0, 0, 0, 0},
      {"code 3, 49 frames of 2.5 ms", with_zeros(of({celt2_5 | 3, 49}), 49), 1, 5, 0, 0, 1},
      {"code 3, three frames of 60 ms", of({silk60 | 3, 3}), 1, 5, 0, 0, 1},
      // R6: CBR.
      {"CBR, three frames of 2", with_zeros(of({celt20 | 3, 3}), 6), 1, 0, 0, 0, 0},
      {"CBR, 7 bytes for three frames", with_zeros(of({celt20 | 3, 3}), 7), 1, 6, 0, 0, 1},
      {"CBR, one frame of 1275", with_zeros(of({celt20 | 3, 1}), 1275), 1, 0, 0, 0, 0},
      {"CBR, one frame of 1276", with_zeros(of({celt20 | 3, 1}), 1276), 1, 2, 0, 0, 2},
      {"CBR, padding fills the rest", with_zeros(of({celt20 | 3, 0x41, 3}), 3), 1, 0, 0, 0, 0},
      {"CBR, padding past the end", with_zeros(of({celt20 | 3, 0x41, 4}), 3), 1, 6, 0, 0, 2},
      {"CBR, padding length missing", of({celt20 | 3, 0x41}), 1, 6, 0, 0, 2},
      {"CBR, padding 254 by 255 then 0", with_zeros(of({celt20 | 3, 0x41, 255, 0}), 254), 1, 0, 0,
       0, 0},
      {"CBR, padding run cut", of({celt20 | 3, 0x41, 255}), 1, 6, 0, 0, 2},
      {"CBR, padding 255 needs two bytes", with_zeros(of({celt20 | 3, 0x41, 255, 1}), 254), 1, 6, 0,
       0, 2},
      {"CBR, padding and frames", with_zeros(of({celt20 | 3, 0x42, 2}), 6), 1, 0, 0, 0, 0},
      {"CBR, padding leaves an odd rest", with_zeros(of({celt20 | 3, 0x42, 2}), 5), 1, 6, 0, 0, 1},
      // R7: VBR.
      {"VBR, lengths missing", of({celt20 | 3, 0x82}), 1, 7, 0, 0, 2},
      {"VBR, first frame the rest", with_zeros(of({celt20 | 3, 0x82, 3}), 3), 1, 0, 0, 0, 0},
      {"VBR, first frame past the end", with_zeros(of({celt20 | 3, 0x82, 3}), 2), 1, 7, 0, 0, 2},
      {"VBR, last frame 1275", with_zeros(of({celt20 | 3, 0x82, 0}), 1275), 1, 0, 0, 0, 0},
      {"VBR, last frame 1276", with_zeros(of({celt20 | 3, 0x82, 0}), 1276), 1, 2, 0, 0, 3},
      {"VBR, padding after the frames", with_zeros(of({celt20 | 3, 0xC3, 2, 1, 1}), 5), 1, 0, 0, 0,
       0},
      {"VBR, a length inside the padding", with_zeros(of({celt20 | 3, 0xC3, 2, 0}), 2), 1, 7, 0, 0,
       4},
      {"VBR, frames and padding past the end", with_zeros(of({celt20 | 3, 0xC3, 2, 1, 1}), 2), 1, 7,
       0, 0, 4},
      // Several streams: every one but the last self-delimited.
      {"two streams, code 0 then code 0", with_zeros(of({celt20, 3, 0, 0, 0, celt20}), 4), 2, 0, 0,
       0, 0},
      {"two streams, the first's frame past the end", of({celt20, 3, 0, 0}), 2, 4, 0, 0, 1},
      {"two streams, the first's length missing", of({celt20}), 2, 4, 0, 0, 1},
      {"two streams, nothing for the second", of({celt20, 2, 0, 0}), 2, 1, 1, 4, 4},
      {"two streams, code 1 self-delimited", of({celt20 | 1, 2, 0, 0, 0, 0, celt20 | 1}), 2, 0, 0,
       0, 0},
      {"two streams, code 1 frames past the end", of({celt20 | 1, 2, 0, 0, 0}), 2, 4, 0, 0, 1},
      {"two streams, code 2 self-delimited", of({celt20 | 2, 1, 2, 0, 0, 0, celt20 | 2, 0}), 2, 0,
       0, 0, 0},
      {"two streams, code 2 second frame past the end", of({celt20 | 2, 1, 3, 0, 0, 0}), 2, 4, 0, 0,
       2},
      {"two streams, CBR self-delimited", of({celt20 | 3, 2, 2, 0, 0, 0, 0, celt20 | 1}), 2, 0, 0,
       0, 0},
      {"two streams, CBR frames past the end", of({celt20 | 3, 2, 2, 0, 0, 0}), 2, 6, 0, 0, 2},
      {"two streams, CBR with padding", of({celt20 | 3, 0x42, 1, 2, 0, 0, 0, 0, 0, celt20 | 1}), 2,
       0, 0, 0, 0},
      {"two streams, VBR self-delimited", of({celt20 | 3, 0x82, 1, 2, 0, 0, 0, celt20 | 1}), 2, 0,
       0, 0, 0},
      {"two streams, VBR last frame past the end", of({celt20 | 3, 0x82, 1, 3, 0, 0, 0}), 2, 7, 0,
       0, 3},
      {"two streams, the second with no frame", of({celt20, 0, celt20 | 3, 0}), 2, 5, 1, 2, 3},
      {"two streams, the second's code 1 odd", of({celt20, 0, celt20 | 1, 0}), 2, 3, 1, 2, 2},
      {"three streams, the second's length past the end",
       of({celt20, 0, celt20, 9, 0, 0, celt20 | 3, 0}), 3, 4, 1, 2, 3},
      // One duration for every stream of a packet.
      {"two streams, 20 ms then 10 ms", of({celt20, 0, celt10}), 2, 8, 1, 2, 2},
      {"two streams, 20 ms as two frames of 10 ms", of({celt10 | 1, 0, celt20}), 2, 0, 0, 0, 0},
      {"three streams, the third longer", of({celt20, 0, celt20, 0, silk40}), 3, 8, 2, 4, 4},
      {"three streams, sound", of({celt20 | 1, 1, 7, 7, celt20 | 2, 1, 0, 7, silk40, 5, 5}), 3, 0,
       0, 0, 0},
  };
}

TEST(OpusFraming, EachRequirementBrokenAndMetAtItsBoundaryAsLibopusParses) {
  for (const framing_case& c : cases()) {
    SCOPED_TRACE(c.name);
    // Each packet in a block of its own size, so a read past it is seen.
    std::vector<unsigned char> block(c.packet.begin(), c.packet.end());
    block.shrink_to_fit();
    opus_framing_fault fault;
    const int32_t result =
        check_opus_framing(block.data(), static_cast<int32_t>(block.size()),
                           static_cast<int32_t>(block.size()), c.streams, &fault);
    EXPECT_EQ(result, c.requirement == 0 ? 0 : 1);
    EXPECT_EQ(fault.requirement, c.requirement);
    if (c.requirement != 0) {
      EXPECT_EQ(fault.elementary_stream, c.elementary_stream);
      EXPECT_EQ(fault.elementary_at, c.elementary_at);
      EXPECT_EQ(fault.fault_at, c.fault_at);
    }
    EXPECT_EQ(libopus_accepts(c.packet, c.streams), c.requirement == 0 ? 1 : 0);
  }
}

// A packet read only in part is checked as far as the bytes read tell, and
// left unchecked where the check needs more.
TEST(OpusFraming, BytesNotHeldLeaveThePacketUnchecked) {
  // A frame count and lengths within the bytes held: told.
  bytes vbr = with_zeros(of({celt20 | 3, 0x82, 3}), 3);
  opus_framing_fault fault;
  EXPECT_EQ(check_opus_framing(vbr.data(), 3, 6, 1, &fault), 0);
  EXPECT_EQ(check_opus_framing(vbr.data(), 3, 5, 1, &fault), 1);
  EXPECT_EQ(fault.requirement, 7);
  // The length itself not held: untold, and the fault left as it was.
  fault = opus_framing_fault{};
  EXPECT_EQ(check_opus_framing(vbr.data(), 2, 6, 1, &fault), -1);
  EXPECT_EQ(fault.requirement, 0);
  // A second stream beyond the bytes held.
  bytes two = with_zeros(of({celt20, 3, 0, 0, 0, celt20}), 4);
  EXPECT_EQ(check_opus_framing(two.data(), 5, 10, 2, &fault), -1);
  EXPECT_EQ(check_opus_framing(two.data(), 6, 10, 2, &fault), 0);
  // A held count past the size counts as the size; nothing at all is R1.
  EXPECT_EQ(check_opus_framing(two.data(), 100, 10, 2, &fault), 0);
  EXPECT_EQ(check_opus_framing(nullptr, 0, 0, 1, &fault), 1);
  EXPECT_EQ(fault.requirement, 1);
}

// libopus and the check agree on every packet of a generated set, of one
// stream and of several.
TEST(OpusFraming, AgreesWithLibopusOnGeneratedPackets) {
  std::mt19937 random(6716);
  int32_t rejected[2] = {0, 0};
  int32_t accepted[2] = {0, 0};
  for (int i = 0; i < 40000; ++i) {
    const int32_t streams = i % 2 == 0 ? 1 : 1 + (i / 2) % 4;
    const bytes packet = testing::generated_opus_packet(&random, streams);
    std::vector<unsigned char> block(packet.begin(), packet.end());
    block.shrink_to_fit();
    opus_framing_fault fault;
    const int32_t result = check_opus_framing(block.data(), static_cast<int32_t>(block.size()),
                                              static_cast<int32_t>(block.size()), streams, &fault);
    const int library = libopus_accepts(packet, streams);
    const int kind = streams > 1 ? 1 : 0;
    (library ? accepted : rejected)[kind] += 1;
    if ((result == 0) != (library == 1)) {
      std::string hex;
      for (unsigned char b : packet) {
        hex.push_back("0123456789abcdef"[b >> 4]);
        hex.push_back("0123456789abcdef"[b & 15]);
      }
      ADD_FAILURE() << "streams " << streams << " requirement " << fault.requirement << " libopus "
                    << library << " packet " << hex;
      break;
    }
  }
  // Both verdicts came up often, for one stream and for several.
  for (int kind = 0; kind < 2; ++kind) {
    EXPECT_GT(accepted[kind], 2000) << kind;
    EXPECT_GT(rejected[kind], 2000) << kind;
  }
}

}  // namespace
}  // namespace korrin
