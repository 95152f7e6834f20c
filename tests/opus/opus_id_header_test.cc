#include "opus/opus_id_header.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "support/page_builder.h"

namespace korrin {
namespace {

using testing::bytes;
using testing::concat;
using testing::filled;
using testing::head_fields;
using testing::head_packet;
using testing::text;

// Values a record holds before the parse, so a test can tell which fields the
// parse wrote and which it never reached.
constexpr int32_t kept = -7;
constexpr uint32_t kept_rate = 0xDEADBEEF;
constexpr unsigned char kept_entry = 0xA5;

opus_id_header prefilled() {
  opus_id_header header;
  header.header_version = kept;
  header.channel_count = kept;
  header.pre_skip = kept;
  header.input_rate = kept_rate;
  header.output_gain = kept;
  header.mapping_family = kept;
  header.stream_count = kept;
  header.coupled_count = kept;
  for (unsigned char& entry : header.channel_mapping) entry = kept_entry;
  return header;
}

// Parses a copy of packet in its own exactly sized heap block.
int32_t parse_copy(const bytes& packet, int32_t length, opus_id_header* header) {
  std::vector<unsigned char> block(packet);
  return parse_opus_id_header(block.data(), length, header);
}

int32_t parse_copy(const bytes& packet, opus_id_header* header) {
  return parse_copy(packet, static_cast<int32_t>(packet.size()), header);
}

bytes cut(bytes packet, size_t size) {
  packet.resize(size);
  return packet;
}

bytes with_byte(bytes packet, size_t at, unsigned char value) {
  packet[at] = value;
  return packet;
}

// A family-0 header that differs from head_packet's defaults only as given.
bytes family0(int version, int channels, int pre_skip = 312) {
  head_fields fields;
  fields.version = version;
  fields.channels = channels;
  fields.pre_skip = pre_skip;
  return head_packet(fields);
}

// A family-3 header with matrix_size bytes after the counts, each 0xC0:
// out of range for any mapping entry.
bytes ambisonic(int version, int channels, int streams, int coupled, size_t matrix_size) {
  return head_packet({.version = version,
                      .channels = channels,
                      .family = 3,
                      .streams = streams,
                      .coupled = coupled,
                      .mapping = filled(matrix_size, 0xC0)});
}

std::vector<unsigned char> ascending(int count) {
  std::vector<unsigned char> entries;
  for (int i = 0; i < count; ++i) entries.push_back(static_cast<unsigned char>(i));
  return entries;
}

// The fields in the record's order, as a parse should leave them; those not
// given keep the values the record held before.
struct fields {
  int32_t version = kept;
  int32_t channels = kept;
  int32_t pre_skip = kept;
  uint32_t rate = kept_rate;
  int32_t gain = kept;
  int32_t family = kept;
  int32_t streams = kept;
  int32_t coupled = kept;
};

struct id_case {
  const char* name;
  bytes packet;
  int32_t result;
  fields stored;
  // The leading entries of channel_mapping; all later ones must be untouched.
  std::vector<unsigned char> mapping = {};
};

TEST(ParseOpusIdHeader, ResultAndStoredFields) {
  const bytes stereo = head_packet();
  const bytes family1 = head_packet({.family = 1, .streams = 1, .coupled = 1, .mapping = {0, 1}});
  auto family1_with = [](int channels, int streams, int coupled, std::vector<unsigned char> mapping,
                         int version = 1) {
    return head_packet({.version = version,
                        .channels = channels,
                        .family = 1,
                        .streams = streams,
                        .coupled = coupled,
                        .mapping = std::move(mapping)});
  };
  const id_case cases[] = {
      {"family 0 stereo, version 1, 19 bytes", stereo, 1, {1, 2, 312, 48000, 0, 0, 1, 1}, {0, 1}},
      {"family 0 mono", family0(1, 1), 1, {1, 1, 312, 48000, 0, 0, 1, 0}, {0, 1}},
      {"version 0", family0(0, 2), 1, {0, 2, 312, 48000, 0, 0, 1, 1}, {0, 1}},
      {"version 15 with three trailing bytes",
       concat({family0(15, 2), filled(3, 0xEE)}),
       1,
       {15, 2, 312, 48000, 0, 0, 1, 1},
       {0, 1}},
      {"version 2 with one trailing byte",
       concat({family0(2, 2), filled(1, 0)}),
       1,
       {2, 2, 312, 48000, 0, 0, 1, 1},
       {0, 1}},
      // The family-0 fields are set before the trailing bytes are looked at.
      {"version 1 with one trailing byte",
       concat({stereo, filled(1, 0)}),
       0,
       {1, 2, 312, 48000, 0, 0, 1, 1},
       {0, 1}},
      {"version 0 with one trailing byte",
       concat({family0(0, 2), filled(1, 0)}),
       0,
       {0, 2, 312, 48000, 0, 0, 1, 1},
       {0, 1}},
      {"version 16 stays stored", family0(16, 2), 0, {16}},
      {"version 255", family0(255, 2), 0, {255}},
      {"channel count 0 stays stored", family0(1, 0), 0, {1, 0}},
      {"family 0 with 3 channels", family0(1, 3), 0, {1, 3, 312, 48000, 0, 0}},
      {"family 0 with 255 channels", family0(1, 255), 0, {1, 255, 312, 48000, 0, 0}},
      {"18 bytes starting with the magic", cut(stereo, 18), 0, {}},
      {"wrong last magic byte", with_byte(stereo, 7, 'D'), 0, {}},
      {"wrong first magic byte", with_byte(stereo, 0, 'o'), 0, {}},
      {"pre-skip FF FF, rate FF FF FF FF, gain 00 80",
       concat(
           {text("OpusHead"), {0x01, 0x02, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x80, 0x00}}),
       1,
       {1, 2, 65535, 4294967295u, -32768, 0, 1, 1},
       {0, 1}},
      {"little-endian order of pre-skip, rate and gain",
       concat(
           {text("OpusHead"), {0x01, 0x01, 0x00, 0x01, 0x01, 0x02, 0x03, 0x04, 0xFF, 0xFF, 0x00}}),
       1,
       {1, 1, 256, 0x04030201u, -1, 0, 1, 0},
       {0, 1}},
      {"largest positive gain, zero rate",
       concat(
           {text("OpusHead"), {0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0xFF, 0x7F, 0x00}}),
       1,
       {0, 1, 1, 0, 32767, 0, 1, 0},
       {0, 1}},
      {"family 1 stereo", family1, 1, {1, 2, 312, 48000, 0, 1, 1, 1}, {0, 1}},
      {"family 1, stream count 0 is not stored",
       family1_with(2, 0, 0, {0, 1}),
       0,
       {1, 2, 312, 48000, 0, 1}},
      {"family 1, coupled count above stream count",
       family1_with(2, 1, 2, {0, 1}),
       0,
       {1, 2, 312, 48000, 0, 1, 1}},
      {"family 1, counts 128 + 128",
       family1_with(2, 128, 128, {0, 1}),
       0,
       {1, 2, 312, 48000, 0, 1, 128}},
      {"family 1, counts 255 + 0",
       family1_with(1, 255, 0, {254}),
       1,
       {1, 1, 312, 48000, 0, 1, 255, 0},
       {254}},
      {"family 1, entries 0 1 2 255 with N + M = 3",
       family1_with(4, 2, 1, {0, 1, 2, 255}),
       1,
       {1, 4, 312, 48000, 0, 1, 2, 1},
       {0, 1, 2, 255}},
      {"family 1, entry 3 with N + M = 3 stays stored",
       family1_with(4, 2, 1, {0, 3, 2, 255}),
       0,
       {1, 4, 312, 48000, 0, 1, 2, 1},
       {0, 3}},
      {"family 1, first entry out of range",
       family1_with(2, 1, 1, {2, 0}),
       0,
       {1, 2, 312, 48000, 0, 1, 1, 1},
       {2}},
      {"family 1, single silent channel",
       family1_with(1, 1, 0, {255}),
       1,
       {1, 1, 312, 48000, 0, 1, 1, 0},
       {255}},
      {"family 1 ends before the stream count", cut(family1, 19), 0, {1, 2, 312, 48000, 0, 1}},
      {"family 1 ends before the coupled count", cut(family1, 20), 0, {1, 2, 312, 48000, 0, 1, 1}},
      {"family 1 ends inside the mapping table",
       family1_with(3, 3, 0, {0, 1}),
       0,
       {1, 3, 312, 48000, 0, 1, 3, 0},
       {0, 1}},
      {"family 1, version 1 with one trailing byte",
       concat({family1, filled(1, 0)}),
       0,
       {1, 2, 312, 48000, 0, 1, 1, 1},
       {0, 1}},
      {"family 1, version 2 with one trailing byte",
       concat({family1_with(2, 1, 1, {0, 1}, 2), filled(1, 0)}),
       1,
       {2, 2, 312, 48000, 0, 1, 1, 1},
       {0, 1}},
      {"family 2 has no channel count rule",
       head_packet({.channels = 3, .family = 2, .streams = 3, .coupled = 0, .mapping = {0, 1, 2}}),
       1,
       {1, 3, 312, 48000, 0, 2, 3, 0},
       {0, 1, 2}},
      // Family 3 (ambisonics) has a demixing matrix of 2 x C x (N + M)
      // bytes in place of the table; it is skipped, and the table is not
      // written. The matrix bytes here would all fail as mapping entries.
      {"family 3, 4 channels, 2 + 2 streams, 32 matrix bytes",
       ambisonic(1, 4, 2, 2, 32),
       1,
       {1, 4, 312, 48000, 0, 3, 2, 2}},
      {"family 3, 31 matrix bytes", ambisonic(1, 4, 2, 2, 31), 0, {1, 4, 312, 48000, 0, 3, 2, 2}},
      {"family 3, no matrix", ambisonic(1, 4, 2, 2, 0), 0, {1, 4, 312, 48000, 0, 3, 2, 2}},
      {"family 3, version 1 with one byte after the matrix",
       ambisonic(1, 4, 2, 2, 33),
       0,
       {1, 4, 312, 48000, 0, 3, 2, 2}},
      {"family 3, version 2 with one byte after the matrix",
       ambisonic(2, 4, 2, 2, 33),
       1,
       {2, 4, 312, 48000, 0, 3, 2, 2}},
      {"family 3, stream count 0 is not stored",
       ambisonic(1, 4, 0, 0, 0),
       0,
       {1, 4, 312, 48000, 0, 3}},
      {"family 3, coupled count above stream count",
       ambisonic(1, 4, 1, 2, 24),
       0,
       {1, 4, 312, 48000, 0, 3, 1}},
      {"family 3, mono, one stream", ambisonic(1, 1, 1, 0, 2), 1, {1, 1, 312, 48000, 0, 3, 1, 0}},
      {"family 3, 255 channels of 255 streams: a 130050-byte matrix",
       ambisonic(1, 255, 255, 0, 130050),
       1,
       {1, 255, 312, 48000, 0, 3, 255, 0}},
      {"family 3, 255 channels of 255 streams, one matrix byte short",
       ambisonic(1, 255, 255, 0, 130049),
       0,
       {1, 255, 312, 48000, 0, 3, 255, 0}},
      {"family 255 with 255 channels leaves the 256th entry alone",
       head_packet({.channels = 255,
                    .family = 255,
                    .streams = 255,
                    .coupled = 0,
                    .mapping = ascending(255)}),
       1,
       {1, 255, 312, 48000, 0, 255, 255, 0},
       ascending(255)},
  };
  for (const id_case& c : cases) {
    SCOPED_TRACE(c.name);
    opus_id_header header = prefilled();
    EXPECT_EQ(parse_copy(c.packet, &header), c.result);
    EXPECT_EQ(header.header_version, c.stored.version);
    EXPECT_EQ(header.channel_count, c.stored.channels);
    EXPECT_EQ(header.pre_skip, c.stored.pre_skip);
    EXPECT_EQ(header.input_rate, c.stored.rate);
    EXPECT_EQ(header.output_gain, c.stored.gain);
    EXPECT_EQ(header.mapping_family, c.stored.family);
    EXPECT_EQ(header.stream_count, c.stored.streams);
    EXPECT_EQ(header.coupled_count, c.stored.coupled);
    for (size_t i = 0; i < 256; ++i) {
      const unsigned char expected = i < c.mapping.size() ? c.mapping[i] : kept_entry;
      EXPECT_EQ(header.channel_mapping[i], expected) << "mapping entry " << i;
      if (header.channel_mapping[i] != expected) break;  // one report per case
    }
  }
}

TEST(ParseOpusIdHeader, RejectsZeroAndNegativeLengthsWithoutStoring) {
  const bytes valid = head_packet();
  for (int32_t length : {0, -1, -19, INT32_MIN}) {
    SCOPED_TRACE(length);
    opus_id_header header = prefilled();
    EXPECT_EQ(parse_copy(valid, length, &header), 0);
    EXPECT_EQ(header.header_version, kept);
    EXPECT_EQ(header.channel_count, kept);
    EXPECT_EQ(header.input_rate, kept_rate);
  }
}

TEST(ParseOpusIdHeader, RejectsEveryCutOfAValidHeader) {
  const bytes full = head_packet(
      {.channels = 6, .family = 1, .streams = 4, .coupled = 2, .mapping = {0, 4, 1, 2, 3, 5}});
  ASSERT_EQ(full.size(), 27u);
  for (size_t size = 0; size < full.size(); ++size) {
    SCOPED_TRACE(size);
    opus_id_header header;
    EXPECT_EQ(parse_copy(cut(full, size), &header), 0);
  }
  opus_id_header header;
  EXPECT_EQ(parse_copy(full, &header), 1);
  EXPECT_EQ(header.channel_mapping[5], 5);
}

TEST(ParseOpusIdHeader, RejectsEveryCutOfAnAmbisonicHeader) {
  const bytes full = ambisonic(1, 4, 2, 2, 32);
  ASSERT_EQ(full.size(), 53u);
  for (size_t size = 0; size < full.size(); ++size) {
    SCOPED_TRACE(size);
    opus_id_header header;
    EXPECT_EQ(parse_copy(cut(full, size), &header), 0);
  }
  opus_id_header header;
  EXPECT_EQ(parse_copy(full, &header), 1);
}

// The analyser keeps only the first opus_id_header_read_limit bytes of a
// packet it will read as an identification header: the parser reads no
// further, whatever length it is told (only the first bytes are in the
// block, so AddressSanitizer sees a read past them).
TEST(ParseOpusIdHeader, ReadsNoMoreThanItsLimit) {
  std::vector<unsigned char> mapping(255);
  for (size_t i = 0; i < mapping.size(); ++i) mapping[i] = static_cast<unsigned char>(i % 200);
  const bytes widest =
      head_packet({.channels = 255, .family = 1, .streams = 200, .coupled = 0, .mapping = mapping});
  ASSERT_EQ(widest.size(), static_cast<size_t>(opus_id_header_read_limit));
  for (int version : {1, 2}) {
    SCOPED_TRACE(version);
    // Versions 0 and 1 refuse bytes after the table; later ones accept them.
    const bytes packet = with_byte(widest, 8, static_cast<unsigned char>(version));
    opus_id_header header;
    EXPECT_EQ(parse_copy(packet, opus_id_header_read_limit + 1000, &header), version == 1 ? 0 : 1);
    EXPECT_EQ(header.channel_mapping[254], 254 % 200);
  }
}

// An ambisonic header's demixing matrix is only skipped, never read: of the
// widest one (2 x 255 x 255 bytes) the parser needs no more than the
// opus_id_header_read_limit bytes the analyser keeps, and the packet's true
// length (only those bytes are in the block).
TEST(ParseOpusIdHeader, ReadsNoMoreThanItsLimitOfAnAmbisonicHeader) {
  const size_t matrix_size = 2 * 255 * 255;
  const bytes widest = ambisonic(1, 255, 128, 127, matrix_size);
  ASSERT_EQ(widest.size(), 21 + matrix_size);
  const bytes held(widest.begin(), widest.begin() + opus_id_header_read_limit);
  opus_id_header header;
  EXPECT_EQ(parse_copy(held, static_cast<int32_t>(widest.size()), &header), 1);
  EXPECT_EQ(header.channel_count, 255);
  EXPECT_EQ(header.stream_count, 128);
  EXPECT_EQ(header.coupled_count, 127);
  EXPECT_EQ(parse_copy(held, static_cast<int32_t>(widest.size()) - 1, &header), 0);
}

// A later parse overwrites what an earlier, failed one left behind.
TEST(ParseOpusIdHeader, SuccessOverwritesAnEarlierFailure) {
  opus_id_header header = prefilled();
  EXPECT_EQ(parse_copy(
                head_packet(
                    {.channels = 3, .family = 1, .streams = 3, .coupled = 0, .mapping = {0, 1, 9}}),
                &header),
            0);
  EXPECT_EQ(header.channel_mapping[2], 9);
  EXPECT_EQ(parse_copy(family0(1, 1, 3840), &header), 1);
  EXPECT_EQ(header.mapping_family, 0);
  EXPECT_EQ(header.stream_count, 1);
  EXPECT_EQ(header.coupled_count, 0);
  EXPECT_EQ(header.pre_skip, 3840);
  EXPECT_EQ(header.channel_mapping[0], 0);
  EXPECT_EQ(header.channel_mapping[1], 1);
  EXPECT_EQ(header.channel_mapping[2], 9);  // beyond the channel count: not touched
}

}  // namespace
}  // namespace korrin
