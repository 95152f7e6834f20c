#include "rules/channel_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "rules/check_fixtures.h"

namespace korrin {
namespace {

using testing::checked;
using testing::codes_of;
using testing::field_of;
using testing::find_value;
using testing::stream_fixture;

stream_fixture header_facts(int32_t family, int32_t channels, std::vector<int32_t> mapping = {}) {
  stream_fixture f;
  f.stream_number = 2;
  f.facts.analysed = 1;
  f.facts.has_id_header = 1;
  f.facts.mapping_family = family;
  f.facts.channels = channels;
  f.facts.stream_count = channels;
  f.facts.coupled_count = 0;
  testing::set_mapping(&f.facts, mapping);
  f.facts.id_header_offset = 1000;
  return f;
}

checked layout_of(const stream_fixture& stream) {
  return testing::run_check(stream, check_channel_layout);
}

std::vector<int32_t> identity(int32_t n) {
  std::vector<int32_t> m;
  for (int32_t i = 0; i < n; ++i) m.push_back(i);
  return m;
}

TEST(SpeakerLayout, DefinedOrders) {
  struct layout_case {
    int32_t family;
    int32_t channels;
    const char* name;
    std::vector<std::string> speakers;
  };
  const layout_case cases[] = {
      {0, 1, "mono", {"mono"}},
      {0, 2, "stereo", {"left", "right"}},
      {1, 1, "mono", {"mono"}},
      {1, 2, "stereo", {"left", "right"}},
      {1, 3, "linear surround", {"left", "center", "right"}},
      {1, 4, "quadraphonic", {"front left", "front right", "rear left", "rear right"}},
      {1,
       5,
       "5.0 surround",
       {"front left", "front center", "front right", "rear left", "rear right"}},
      {1,
       6,
       "5.1 surround",
       {"front left", "front center", "front right", "rear left", "rear right", "LFE"}},
      {1,
       7,
       "6.1 surround",
       {"front left", "front center", "front right", "side left", "side right", "rear center",
        "LFE"}},
      {1,
       8,
       "7.1 surround",
       {"front left", "front center", "front right", "side left", "side right", "rear left",
        "rear right", "LFE"}},
  };
  for (const layout_case& c : cases) {
    SCOPED_TRACE(c.name);
    const checked r = layout_of(header_facts(c.family, c.channels, identity(c.channels)));
    ASSERT_EQ(r.result, 0);
    EXPECT_TRUE(r.findings.empty());
    ASSERT_NE(field_of(r, "channel_layout"), nullptr);
    EXPECT_EQ(field_of(r, "channel_layout")->text, c.name);
    EXPECT_EQ(field_of(r, "speakers")->texts, c.speakers);
  }
  const char* name = nullptr;
  const char* const* speakers = nullptr;
  EXPECT_EQ(speaker_layout(0, 3, &name, &speakers), 0);
  EXPECT_EQ(speaker_layout(1, 9, &name, &speakers), 0);
  EXPECT_EQ(speaker_layout(1, 0, &name, &speakers), 0);
  EXPECT_EQ(speaker_layout(2, 4, &name, &speakers), 0);
  EXPECT_EQ(speaker_layout(255, 2, &name, &speakers), 0);
  EXPECT_EQ(name, nullptr);
}

TEST(AmbisonicOrder, EveryCountFromOneTo255) {
  // (n+1)^2 and (n+1)^2 + 2 for n = 0..14, and nothing else.
  for (int32_t c = 0; c <= 255; ++c) {
    SCOPED_TRACE(c);
    int32_t expected_order = -1;
    int32_t expected_pair = 0;
    for (int32_t n = 0; n <= 14; ++n) {
      if (c == (n + 1) * (n + 1)) expected_order = n;
      if (c == (n + 1) * (n + 1) + 2) expected_order = n, expected_pair = 1;
    }
    int32_t order = -1;
    int32_t pair = -1;
    EXPECT_EQ(ambisonic_order(c, &order, &pair), expected_order >= 0 ? 1 : 0);
    if (expected_order >= 0) {
      EXPECT_EQ(order, expected_order);
      EXPECT_EQ(pair, expected_pair);
    }
  }
  int32_t order = 0;
  int32_t pair = 0;
  EXPECT_EQ(ambisonic_order(225, &order, &pair), 1);
  EXPECT_EQ(order, 14);
  EXPECT_EQ(ambisonic_order(227, &order, &pair), 1);
  EXPECT_EQ(pair, 1);
  EXPECT_EQ(ambisonic_order(256, &order, &pair), 0);  // order 15 needs more than 255
}

TEST(CheckChannelLayout, CountsAndFamilies) {
  struct family_case {
    const char* name;
    int32_t family;
    int32_t channels;
    std::vector<std::string> codes;
    int32_t order;  // -1: no ambisonic fields
    int32_t pair;
  };
  const family_case cases[] = {
      {"family 1, 8 channels", 1, 8, {}, -1, 0},
      {"family 1, 9 channels", 1, 9, {"opus.mapping.family1_channels"}, -1, 0},
      {"family 1, 255 channels", 1, 255, {"opus.mapping.family1_channels"}, -1, 0},
      {"family 2, 1 channel", 2, 1, {}, 0, 0},
      {"family 2, 3 channels", 2, 3, {}, 0, 1},
      {"family 2, 4 channels", 2, 4, {}, 1, 0},
      {"family 2, 9 channels", 2, 9, {}, 2, 0},
      {"family 2, 11 channels", 2, 11, {}, 2, 1},
      {"family 2, 16 channels", 2, 16, {}, 3, 0},
      {"family 2, 227 channels", 2, 227, {}, 14, 1},
      {"family 2, 2 channels", 2, 2, {"opus.ambisonics.channels"}, -1, 0},
      {"family 2, 5 channels", 2, 5, {"opus.ambisonics.channels"}, -1, 0},
      {"family 2, 10 channels", 2, 10, {"opus.ambisonics.channels"}, -1, 0},
      {"family 2, 255 channels", 2, 255, {"opus.ambisonics.channels"}, -1, 0},
      {"family 3, 5 channels", 3, 5, {"opus.ambisonics.channels"}, -1, 0},
      {"family 4", 4, 2, {"opus.mapping.undefined_family"}, -1, 0},
      {"family 254", 254, 2, {"opus.mapping.undefined_family"}, -1, 0},
      {"family 255", 255, 7, {}, -1, 0},
  };
  for (const family_case& c : cases) {
    SCOPED_TRACE(c.name);
    stream_fixture stream = header_facts(c.family, c.channels, identity(c.channels));
    if (c.family == 3) stream.facts.channel_mapping_count = 0;
    const checked r = layout_of(stream);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(codes_of(r), c.codes);
    if (c.order < 0) {
      EXPECT_EQ(field_of(r, "ambisonic_order"), nullptr);
    } else {
      ASSERT_NE(field_of(r, "ambisonic_order"), nullptr);
      EXPECT_EQ(field_of(r, "ambisonic_order")->integer, c.order);
      EXPECT_EQ(field_of(r, "nondiegetic_stereo")->integer, c.pair);
    }
    for (const testing::captured_finding& f : r.findings) {
      EXPECT_EQ(f.offset, 1000);  // the identification header's page
      EXPECT_EQ(f.stream_number, 2);
      EXPECT_EQ(f.serial, 0x1234u);
    }
  }
}

TEST(CheckChannelLayout, Messages) {
  checked r = layout_of(header_facts(1, 9, identity(9)));
  ASSERT_EQ(r.result, 0);
  ASSERT_EQ(r.findings.size(), 1u);
  EXPECT_EQ(r.findings[0].severity, severity_warning);
  EXPECT_EQ(find_value(r.findings[0].values, "channels")->integer, 9);
  EXPECT_EQ(r.findings[0].text,
            "WARNING: stream 2 has 9 channels in channel mapping family 1, which is defined for "
            "1 to 8\n");
  r = layout_of(header_facts(2, 5, identity(5)));
  ASSERT_EQ(r.result, 0);
  ASSERT_EQ(r.findings.size(), 1u);
  EXPECT_EQ(find_value(r.findings[0].values, "channels")->integer, 5);
  EXPECT_EQ(find_value(r.findings[0].values, "mapping_family")->integer, 2);
  EXPECT_EQ(r.findings[0].text,
            "WARNING: stream 2 has 5 channels in ambisonic channel mapping family 2, which needs "
            "(n+1)^2 or (n+1)^2+2 for an order n from 0 to 14\n");
  r = layout_of(header_facts(7, 1, identity(1)));
  ASSERT_EQ(r.result, 0);
  ASSERT_EQ(r.findings.size(), 1u);
  EXPECT_EQ(r.findings[0].severity, severity_info);
  EXPECT_EQ(find_value(r.findings[0].values, "mapping_family")->integer, 7);
  EXPECT_EQ(r.findings[0].text,
            "Note: stream 2 uses channel mapping family 7, which no published standard "
            "defines\n");
}

TEST(CheckChannelLayout, SilentAndSharedEntries) {
  struct mapping_case {
    const char* name;
    int32_t family;
    std::vector<int32_t> mapping;
    std::vector<int64_t> silent;
  };
  const mapping_case cases[] = {
      {"two outputs share a decoded channel", 1, {0, 0, 1, 1}, {}},
      {"family 1, one silent", 1, {0, 255, 1, 2}, {1}},
      {"family 2, two silent", 2, {255, 0, 1, 255}, {0, 3}},
      {"family 255 is not checked", 255, {255, 255, 255, 255}, {}},
      {"family 4 is not checked", 4, {255, 0, 1, 2}, {}},
  };
  for (const mapping_case& c : cases) {
    SCOPED_TRACE(c.name);
    const checked r = layout_of(header_facts(c.family, 4, c.mapping));
    ASSERT_EQ(r.result, 0);
    std::vector<int64_t> silent;
    for (const testing::captured_finding& f : r.findings) {
      if (f.code != "opus.mapping.silent_channel") continue;
      EXPECT_EQ(f.severity, severity_info);
      silent.push_back(find_value(f.values, "channel")->integer);
    }
    EXPECT_EQ(silent, c.silent);
  }
  const checked r = layout_of(header_facts(1, 2, {255, 0}));
  ASSERT_EQ(r.result, 0);
  ASSERT_EQ(r.findings.size(), 1u);
  EXPECT_EQ(r.findings[0].text,
            "Note: output channel 0 of stream 2 is silent (mapping entry 255)\n");
}

TEST(CheckChannelLayout, DemixingMatrix) {
  stream_fixture stream = header_facts(3, 4, {});
  stream.facts.stream_count = 2;
  stream.facts.coupled_count = 2;
  struct matrix_case {
    const char* name;
    int64_t held;
    std::vector<std::string> codes;
  };
  const matrix_case cases[] = {
      {"in full", 32, {}},
      {"not known", -1, {}},
      {"one byte short", 31, {"opus.ambisonics.matrix"}},
      {"none", 0, {"opus.ambisonics.matrix"}},
  };
  for (const matrix_case& c : cases) {
    SCOPED_TRACE(c.name);
    stream.facts.demixing_matrix_bytes = c.held;
    const checked r = layout_of(stream);
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(codes_of(r), c.codes);
    EXPECT_EQ(field_of(r, "demixing_matrix_size")->text, "4x4");
    EXPECT_EQ(field_of(r, "demixing_matrix_bytes")->integer, 32);
    EXPECT_EQ(field_of(r, "ambisonic_order")->integer, 1);
  }
  stream.facts.demixing_matrix_bytes = 31;
  const checked r = layout_of(stream);
  ASSERT_EQ(r.result, 0);
  ASSERT_EQ(r.findings.size(), 1u);
  EXPECT_EQ(r.findings[0].text,
            "WARNING: stream 2 holds 31 bytes of its 4x4 demixing matrix, which needs 32\n");
  EXPECT_EQ(r.findings[0].offset, 1000);
  EXPECT_EQ(find_value(r.findings[0].values, "got")->integer, 31);
  EXPECT_EQ(find_value(r.findings[0].values, "expected")->integer, 32);
}

TEST(CheckChannelLayout, NothingWithoutAHeader) {
  stream_fixture stream = header_facts(1, 9, identity(9));
  stream.facts.has_id_header = 0;
  checked r = layout_of(stream);
  ASSERT_EQ(r.result, 0);
  EXPECT_TRUE(r.findings.empty());
  EXPECT_TRUE(r.fields.empty());
  stream = header_facts(1, 9, identity(9));
  stream.opus = 0;  // another type: no facts
  r = layout_of(stream);
  ASSERT_EQ(r.result, 0);
  EXPECT_TRUE(r.findings.empty());
  EXPECT_TRUE(r.fields.empty());
}

}  // namespace
}  // namespace korrin
