#include "opus/toc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace korrin {
namespace {

// Samples per frame at 48 kHz for each of the 32 configurations (the TOC
// byte's top five bits): SILK-only 0-11, hybrid 12-15, CELT-only 16-31.
constexpr int32_t samples_at_48k[32] = {
    480, 960, 1920, 2880, 480, 960, 1920, 2880, 480, 960, 1920, 2880,  // SILK-only
    480, 960, 480,  960,                                               // hybrid
    120, 240, 480,  960,  120, 240, 480,  960,  120, 240, 480,  960,   // CELT-only
    120, 240, 480,  960,
};

// The stereo flag and the frame count code must not change the frame size.
TEST(TocFrameSamples, EveryTocByteAt48k) {
  for (int toc = 0; toc < 256; ++toc) {
    SCOPED_TRACE(toc);
    std::vector<unsigned char> packet = {static_cast<unsigned char>(toc)};
    EXPECT_EQ(toc_frame_samples(packet.data(), 48000), samples_at_48k[toc >> 3]);
    EXPECT_EQ(toc_frame_samples_48k[static_cast<size_t>(toc)], samples_at_48k[toc >> 3]);
  }
}

TEST(TocFrameSamples, NamedConfigurations) {
  struct samples_case {
    unsigned char toc;
    int32_t samples;
  };
  const samples_case cases[] = {
      {0xFC, 960},   // configuration 31
      {0x08, 960},   // configuration 1
      {0x18, 2880},  // configuration 3
      {0x68, 960},   // configuration 13, hybrid 20 ms
      {0x60, 480},   // configuration 12, hybrid 10 ms
      {0x70, 480},   // configuration 14: bit 4 does not count for hybrid
      {0x80, 120},   // configuration 16, 2.5 ms
  };
  for (const samples_case& c : cases) {
    SCOPED_TRACE(c.toc);
    std::vector<unsigned char> packet = {c.toc};
    EXPECT_EQ(toc_frame_samples(packet.data(), 48000), c.samples);
  }
}

// At other rates the durations scale, with divisions truncating.
TEST(TocFrameSamples, OtherRates) {
  struct rate_case {
    unsigned char toc;
    int32_t rate;
    int32_t samples;
  };
  const rate_case cases[] = {
      {0x00, 16000, 160},  {0x18, 16000, 960}, {0x60, 16000, 160}, {0x68, 16000, 320},
      {0x80, 16000, 40},   {0x98, 16000, 320}, {0x80, 44100, 110}, {0x18, 44100, 2646},
      {0x10, 44100, 1764}, {0x60, 44100, 441}, {0x68, 44100, 882}, {0x80, 0, 0},
  };
  for (const rate_case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "toc " << int{c.toc} << " rate " << c.rate);
    std::vector<unsigned char> packet = {c.toc};
    EXPECT_EQ(toc_frame_samples(packet.data(), c.rate), c.samples);
  }
}

TEST(TocFrameCount, OneBytePackets) {
  constexpr int32_t count_for_code[4] = {1, 2, 2, -4};
  for (int toc = 0; toc < 256; ++toc) {
    SCOPED_TRACE(toc);
    std::vector<unsigned char> packet = {static_cast<unsigned char>(toc)};
    EXPECT_EQ(toc_frame_count(packet.data(), 1), count_for_code[toc & 3]);
  }
}

// Only code 3 reads the second byte, and only its low six bits.
TEST(TocFrameCount, SecondByte) {
  struct count_case {
    unsigned char toc;
    unsigned char second;
    int32_t count;
  };
  const count_case cases[] = {
      {0xFF, 0x00, 0}, {0xFF, 0xFF, 63}, {0xFF, 0x3F, 63}, {0xFF, 0xC0, 0},
      {0x03, 0x81, 1}, {0x03, 0x42, 2},  {0xFB, 0x30, 48}, {0xFC, 0xFF, 1},
      {0xFD, 0x00, 2}, {0xFE, 0x3F, 2},  {0x00, 0x83, 1},
  };
  for (const count_case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "toc " << int{c.toc} << " second " << int{c.second});
    std::vector<unsigned char> packet = {c.toc, c.second};
    EXPECT_EQ(toc_frame_count(packet.data(), 2), c.count);
  }
}

TEST(TocFrameCount, NoBytesGivesMinusOne) {
  EXPECT_EQ(toc_frame_count(nullptr, 0), -1);
  EXPECT_EQ(toc_frame_count(nullptr, -1), -1);
  // The length is tested before the code, whatever the TOC byte says.
  for (unsigned char toc : {0xFC, 0xFD, 0xFF}) {
    SCOPED_TRACE(int{toc});
    std::vector<unsigned char> packet = {toc, 0x05};
    for (int32_t length : {0, -1, -2, INT32_MIN}) {
      EXPECT_EQ(toc_frame_count(packet.data(), length), -1) << "length " << length;
    }
  }
}

}  // namespace
}  // namespace korrin
