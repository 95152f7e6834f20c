// korrin's readers of FLAC's frame headers and the two frame checksums:
// each header field from each of its codes, the coded number of every
// length, the values the format reserves, and the checksums' known residue
// (a checksum stored after its bytes checks to 0 over them all).
#include "flac/flac_format.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace korrin {
namespace {

// A frame header of the bytes given before its CRC-8, with the right CRC-8
// after them (the residue property gives the value: the CRC-8 of the bytes
// and x is 0 for exactly one x).
std::vector<unsigned char> with_crc8(std::vector<unsigned char> header) {
  // The counter is an int because an unsigned char would wrap from 255 to 0 and the loop would
  // never reach 256.
  for (int x = 0; x < 256; ++x) {
    header.push_back(static_cast<unsigned char>(x));
    if (flac_crc8(header.data(), static_cast<int64_t>(header.size())) == 0) return header;
    // Takes the failed candidate off again, so that each trial checks the given bytes and exactly
    // one more.
    header.pop_back();
  }
  // ADD_FAILURE marks the test as failed but lets it go on, which a function returning a value
  // needs; the caller then gets the header without a CRC-8.
  ADD_FAILURE() << "no CRC-8 checks to 0";
  return header;
}

// Each row goes through with_crc8 and then the parser, and every field is compared. In the
// 576-sample row, 0x29 holds block size code 2 (576) and rate code 9 (44100), 0x88 holds channel
// code 8 (left/side, so 2 channels) and bit depth code 4 (16 bits), and 0x05 is the frame number.
TEST(FlacFrameHeader, EachFieldFromItsCode) {
  struct header_case {
    const char* name;
    std::vector<unsigned char> bytes;  // before the CRC-8
    // The channels are a count and not the code, so left/side and mid/side both expect 2. A rate
    // or bit depth of 0 means that the header leaves the value to STREAMINFO. With variable at 0
    // the number counts frames, with 1 it counts samples.
    int32_t variable, block_size, rate, channels, bits;
    int64_t number;
  };
  // Block size and rate bytes follow the coded number, block size first. A block size is stored
  // less one, so 0x0F gives 16 and 0xFF 0xFF gives 65536, while 0x2B 0x11 is 11025 Hz as it stands
  // and 0x0F 0xA0 is 4000 tens of Hz.
  const header_case cases[] = {
      {"192 samples, 88.2 kHz, mono, 8 bits",
       {0xFF, 0xF8, 0x11, 0x02, 0x00},
       0,
       192,
       88200,
       1,
       8,
       0},
      {"576 samples, 44.1 kHz, left/side, 16 bits",
       {0xFF, 0xF8, 0x29, 0x88, 0x05},
       0,
       576,
       44100,
       2,
       16,
       5},
      {"4608 samples, 48 kHz, 8 channels, 24 bits",
       {0xFF, 0xF8, 0x5A, 0x7C, 0x7F},
       0,
       4608,
       48000,
       8,
       24,
       127},
      {"8-bit block size, kHz rate",
       {0xFF, 0xF8, 0x6C, 0x0E, 0x00, 0x0F, 0x30},
       0,
       16,
       48000,
       1,
       32,
       0},
      {"16-bit block size, Hz rate",
       {0xFF, 0xF8, 0x7D, 0x00, 0x00, 0xFF, 0xFF, 0x2B, 0x11},
       0,
       65536,
       11025,
       1,
       0,
       0},
      {"tens of Hz rate, mid/side",
       {0xFF, 0xF8, 0x8E, 0xA0, 0x00, 0x0F, 0xA0},
       0,
       256,
       40000,
       2,
       0,
       0},
      {"32768 samples, rate from STREAMINFO", {0xFF, 0xF8, 0xF0, 0x90, 0x00}, 0, 32768, 0, 2, 0, 0},
      // Coded numbers of two to seven bytes.
      {"two-byte number", {0xFF, 0xF9, 0x10, 0x00, 0xC2, 0x80}, 1, 192, 0, 1, 0, 0x80},
      {"three-byte number", {0xFF, 0xF9, 0x10, 0x00, 0xE1, 0x80, 0x80}, 1, 192, 0, 1, 0, 0x1000},
      {"six-byte frame number",
       {0xFF, 0xF8, 0x10, 0x00, 0xFD, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF},
       0,
       192,
       0,
       1,
       0,
       0x7FFFFFFF},
      {"seven-byte sample number",
       {0xFF, 0xF9, 0x10, 0x00, 0xFE, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF, 0xBF},
       1,
       192,
       0,
       1,
       0,
       (int64_t{1} << 36) - 1},
  };
  for (const header_case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<unsigned char> bytes = with_crc8(c.bytes);
    flac_frame_header h;
    // An assertion, because the fields below mean nothing unless the header was parsed whole; a
    // failure here also ends the test before the later rows.
    ASSERT_EQ(parse_flac_frame_header(bytes.data(), static_cast<int32_t>(bytes.size()), &h),
              flac_frame_whole);
    EXPECT_EQ(h.variable, c.variable);
    EXPECT_EQ(h.block_size, c.block_size);
    EXPECT_EQ(h.rate, c.rate);
    EXPECT_EQ(h.channels, c.channels);
    EXPECT_EQ(h.bits_per_sample, c.bits);
    EXPECT_EQ(h.number, c.number);
    // The size takes in the CRC-8: a row of five bytes expects 6.
    EXPECT_EQ(h.size, static_cast<int32_t>(bytes.size()));
    EXPECT_EQ(h.crc8, bytes.back());
  }
}

// These bytes go to the parser as written, without with_crc8, so the expected faults must not
// depend on a right checksum.
TEST(FlacFrameHeader, ReservedValuesAndShortHeaders) {
  struct fault_case {
    const char* name;
    std::vector<unsigned char> bytes;
    int32_t fault;
    // Null where the fault belongs to no single field, as with a missing sync or a short header.
    const char* field;
  };
  // A lone 0xFF counts as no sync, not as a short header. The lead byte 0xFE, accepted above for a
  // sample number, is reserved here because 0xF8 announces a frame number, which takes six bytes
  // at most. In the last row 0x70 calls for two block size bytes after the number, and one is
  // left.
  const fault_case cases[] = {
      {"no sync", {0xFF, 0xF0, 0x10, 0x00, 0x00, 0x00}, flac_frame_no_sync, nullptr},
      {"one byte", {0xFF}, flac_frame_no_sync, nullptr},
      {"reserved bit after the sync",
       {0xFF, 0xFA, 0x10, 0x00, 0x00, 0x00},
       flac_frame_reserved,
       "reserved_bit"},
      {"block size code 0",
       {0xFF, 0xF8, 0x00, 0x00, 0x00, 0x00},
       flac_frame_reserved,
       "block_size"},
      {"rate code 15", {0xFF, 0xF8, 0x1F, 0x00, 0x00, 0x00}, flac_frame_reserved, "rate"},
      {"channel code 11", {0xFF, 0xF8, 0x10, 0xB0, 0x00, 0x00}, flac_frame_reserved, "channels"},
      {"bit depth code 3",
       {0xFF, 0xF8, 0x10, 0x06, 0x00, 0x00},
       flac_frame_reserved,
       "bits_per_sample"},
      {"reserved bit after the bit depth",
       {0xFF, 0xF8, 0x10, 0x01, 0x00, 0x00},
       flac_frame_reserved,
       "reserved_bit"},
      {"continuation byte first",
       {0xFF, 0xF8, 0x10, 0x00, 0x80, 0x00},
       flac_frame_reserved,
       "number"},
      {"seven-byte frame number",
       {0xFF, 0xF8, 0x10, 0x00, 0xFE, 0x80, 0x80, 0x80, 0x80, 0x80, 0x80, 0x00},
       flac_frame_reserved,
       "number"},
      {"bad continuation",
       {0xFF, 0xF8, 0x10, 0x00, 0xC2, 0x00, 0x00},
       flac_frame_reserved,
       "number"},
      {"no CRC-8", {0xFF, 0xF8, 0x10, 0x00, 0x00}, flac_frame_short, nullptr},
      {"16-bit block size cut short",
       {0xFF, 0xF8, 0x70, 0x00, 0x00, 0x01},
       flac_frame_short,
       nullptr},
  };
  for (const fault_case& c : cases) {
    SCOPED_TRACE(c.name);
    flac_frame_header h;
    EXPECT_EQ(parse_flac_frame_header(c.bytes.data(), static_cast<int32_t>(c.bytes.size()), &h),
              c.fault);
    // Compares the text and not the pointers; rows without a field leave fault_field unchecked.
    if (c.field != nullptr) EXPECT_STREQ(h.fault_field, c.field);
  }
}

TEST(FlacChecksums, KnownValuesAndResidue) {
  // CRC-8/SMBUS and CRC-16/UMTS (the same polynomials, initial value 0, no
  // reflection) of "123456789" are 0xF4 and 0xFEE8.
  const unsigned char check[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // The array is a list of characters, so sizeof gives 9; a string literal would add its closing
  // zero to the checksum.
  EXPECT_EQ(flac_crc8(check, sizeof check), 0xF4);
  EXPECT_EQ(flac_crc16(check, sizeof check), 0xFEE8);
  const unsigned char with8[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9', 0xF4};
  EXPECT_EQ(flac_crc8(with8, sizeof with8), 0);
  const unsigned char with16[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9', 0xFE, 0xE8};
  // The residue is 0 only with the high byte stored first, 0xFE before 0xE8.
  EXPECT_EQ(flac_crc16(with16, sizeof with16), 0);
  // Over no bytes both checksums stay at their initial value, 0.
  EXPECT_EQ(flac_crc8(check, 0), 0);
  EXPECT_EQ(flac_crc16(check, 0), 0);
}

// The CRC-16 of every length from 0 to 64 bytes (every split between the
// eight-byte steps and the bytes after them) against the polynomial divided
// bit by bit.
TEST(FlacChecksums, Crc16OfEveryLengthIsTheBitwiseDivision) {
  std::vector<unsigned char> data;
  // A fixed seed gives the same 64 bytes on every run, and unsigned arithmetic makes the overflow
  // below a defined wrap.
  uint32_t seed = 12345;
  for (int i = 0; i < 64; ++i) {
    seed = seed * 1103515245 + 12345;
    // Takes bits 16 to 23, since the lowest bits of such a generator repeat after a few steps.
    data.push_back(static_cast<unsigned char>(seed >> 16));
  }
  // The bound is inclusive, so that all 64 bytes are checked too; size 0 expects 0.
  for (size_t size = 0; size <= data.size(); ++size) {
    uint32_t expected = 0;
    for (size_t i = 0; i < size; ++i) {
      for (int bit = 7; bit >= 0; --bit) {
        const uint32_t in = (data[i] >> bit) & 1;
        // The top bit has to be read before the shift drops it. For the single byte 0x01, seven
        // zero bits leave the remainder at 0, then the last bit differs from the top bit and the
        // result is 0x8005.
        const uint32_t top = (expected >> 15) & 1;
        expected = (expected << 1) & 0xFFFF;
        if ((top ^ in) != 0) expected ^= 0x8005;
      }
    }
    SCOPED_TRACE(size);
    EXPECT_EQ(flac_crc16(data.data(), static_cast<int64_t>(size)), expected);
  }
}

// Starts from values that pass and breaks one rule per row, so the name returned can only come
// from that change.
TEST(FlacStreaminfo, FieldsOutOfRange) {
  flac_streaminfo sound;
  sound.min_block_size = 16;
  sound.max_block_size = 65535;
  sound.rate = 44100;
  sound.channels = 2;
  sound.bits_per_sample = 16;
  // Null means no fault. 16 and 65535 pass here as block sizes, and 15 is refused below.
  EXPECT_EQ(flac_streaminfo_fault(sound), nullptr);
  struct fault_case {
    const char* field;
    void (*change)(flac_streaminfo*);
  };
  const fault_case cases[] = {
      {"min_block_size", [](flac_streaminfo* i) { i->min_block_size = 15; }},
      {"max_block_size", [](flac_streaminfo* i) { i->max_block_size = 8; }},
      {"max_block_size",
       [](flac_streaminfo* i) {
         // Both sizes would do by themselves; only their order is wrong, and the maximum is the
         // one named. For the frame sizes below, the minimum is named.
         i->min_block_size = 4096;
         i->max_block_size = 1024;
       }},
      {"min_frame_size",
       [](flac_streaminfo* i) {
         i->min_frame_size = 20;
         i->max_frame_size = 10;
       }},
      {"rate", [](flac_streaminfo* i) { i->rate = 0; }},
      {"bits_per_sample", [](flac_streaminfo* i) { i->bits_per_sample = 3; }},
  };
  for (const fault_case& c : cases) {
    // A fresh copy for each row keeps one change from reaching the next.
    flac_streaminfo info = sound;
    c.change(&info);
    EXPECT_STREQ(flac_streaminfo_fault(info), c.field);
  }
}

}  // namespace
}  // namespace korrin
