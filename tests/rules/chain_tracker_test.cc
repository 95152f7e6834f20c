#include "rules/chain_tracker.h"

#include <gtest/gtest.h>

#include <vector>

#include "report/opus_facts.h"

namespace korrin {
namespace {

// One event of a file's scan: a stream begins, or ends with its type and
// playback length.
struct event {
  int begins;
  int32_t stream;
  int32_t is_opus = 1;
  int64_t samples = 0;
};
event begins(int32_t stream) { return {1, stream}; }
event ends(int32_t stream, int64_t samples, int32_t is_opus = 1) {
  return {0, stream, is_opus, samples};
}

TEST(ChainTracker, LinksAndTheirLength) {
  struct chain_case {
    const char* name;
    std::vector<event> events;
    int64_t links;
    int64_t samples;
  };
  const chain_case cases[] = {
      {"no stream", {}, 0, 0},
      {"one stream", {begins(1), ends(1, 48000)}, 1, 48000},
      {"two links", {begins(1), ends(1, 96000), begins(2), ends(2, 96000)}, 2, 192000},
      {"three links, the middle one without Opus",
       {begins(1), ends(1, 100), begins(2), ends(2, 7, 0), begins(3), ends(3, 200)},
       3,
       300},
      {"two streams that begin together are one link: the first Opus stream counts",
       {begins(1), begins(2), ends(2, 500), ends(1, 400)},
       1,
       400},
      {"Opus and another type together",
       {begins(1), begins(2), ends(1, 144000), ends(2, 0, 0)},
       1,
       144000},
      {"a stream that begins while another is open joins its link",
       {begins(1), begins(2), ends(1, 10), begins(3), ends(2, 20), ends(3, 30)},
       1,
       10},
      {"a link of two streams, then a link of one",
       {begins(1), begins(2), ends(1, 10, 0), ends(2, 20), begins(3), ends(3, 30)},
       2,
       50},
      {"a negative length counts as none", {begins(1), ends(1, -311)}, 1, 0},
      {"streams left open at the end of the file",
       {begins(1), begins(2), ends(1, 5), ends(2, 6)},
       1,
       5},
      {"an end without a beginning begins a link", {ends(1, 9)}, 1, 9},
      {"a beginning seen twice counts once", {begins(1), begins(1), ends(1, 9)}, 1, 9},
  };
  for (const chain_case& c : cases) {
    SCOPED_TRACE(c.name);
    chain_tracker tracker;
    for (const event& e : c.events) {
      if (e.begins) {
        ASSERT_EQ(chain_stream_begins(&tracker, e.stream), 0);
      } else {
        ASSERT_EQ(chain_stream_ends(&tracker, e.stream, e.is_opus, e.samples), 0);
      }
    }
    report_value fields[chain_field_count];
    ASSERT_EQ(chain_fields(tracker, fields), 3);
    EXPECT_STREQ(fields[0].name, "chain_links");
    EXPECT_EQ(fields[0].integer, c.links);
    EXPECT_STREQ(fields[1].name, "chain_playback_samples");
    EXPECT_EQ(fields[1].integer, c.samples);
    EXPECT_STREQ(fields[2].name, "chain_playback_seconds");
    EXPECT_EQ(fields[2].kind, value_real);
    EXPECT_DOUBLE_EQ(fields[2].real, static_cast<double>(c.samples) / 48000.0);
  }
}

TEST(ChainTracker, LengthSumSaturates) {
  chain_tracker tracker;
  for (int32_t s = 1; s <= 3; ++s) {
    ASSERT_EQ(chain_stream_begins(&tracker, s), 0);
    ASSERT_EQ(chain_stream_ends(&tracker, s, 1, INT64_MAX / 2), 0);
  }
  report_value fields[chain_field_count];
  ASSERT_EQ(chain_fields(tracker, fields), 3);
  EXPECT_EQ(fields[0].integer, 3);
  EXPECT_EQ(fields[1].integer, INT64_MAX);
}

// From the end records: a stream is Opus when it carries Opus facts, and
// its length is its playback length where it has one.
TEST(ChainTracker, FromEndRecords) {
  opus_facts played;
  played.analysed = 1;
  played.has_playback = 1;
  played.playback_samples = 96000;
  opus_facts empty;  // an Opus stream without audio
  empty.analysed = 1;
  empty.playback_samples = 5;  // not reached: not counted
  struct record_case {
    const char* name;
    const opus_facts* first;
    const opus_facts* second;
    int64_t links;
    int64_t samples;
  };
  const record_case cases[] = {
      {"two Opus links", &played, &played, 2, 192000},
      {"another type between", &played, nullptr, 2, 96000},
      {"an Opus stream without audio counts as none", &empty, &played, 2, 96000},
  };
  for (const record_case& c : cases) {
    SCOPED_TRACE(c.name);
    chain_tracker tracker;
    const opus_facts* facts[] = {c.first, c.second};
    for (int32_t s = 1; s <= 2; ++s) {
      ASSERT_EQ(chain_stream_begins(&tracker, s), 0);
      stream_report stream;
      stream.stream_number = s;
      stream.type = facts[s - 1] != nullptr ? "opus" : "vorbis";
      stream.opus = facts[s - 1];
      ASSERT_EQ(chain_stream_report_ends(&tracker, stream), 0);
    }
    report_value fields[chain_field_count];
    ASSERT_EQ(chain_fields(tracker, fields), 3);
    EXPECT_EQ(fields[0].integer, c.links);
    EXPECT_EQ(fields[1].integer, c.samples);
  }
  // Two streams of one link: the first Opus one counts, even without audio.
  chain_tracker tracker;
  ASSERT_EQ(chain_stream_begins(&tracker, 1), 0);
  ASSERT_EQ(chain_stream_begins(&tracker, 2), 0);
  stream_report first;
  first.stream_number = 1;
  first.opus = &empty;
  stream_report second;
  second.stream_number = 2;
  second.opus = &played;
  ASSERT_EQ(chain_stream_report_ends(&tracker, second), 0);
  ASSERT_EQ(chain_stream_report_ends(&tracker, first), 0);
  report_value fields[chain_field_count];
  ASSERT_EQ(chain_fields(tracker, fields), 3);
  EXPECT_EQ(fields[0].integer, 1);
  EXPECT_EQ(fields[1].integer, 0);
}

TEST(ChainTracker, NullAndBadNumbersAreIgnored) {
  EXPECT_EQ(chain_stream_begins(nullptr, 1), 0);
  EXPECT_EQ(chain_stream_ends(nullptr, 1, 1, 5), 0);
  chain_tracker tracker;
  EXPECT_EQ(chain_stream_begins(&tracker, 0), 0);
  EXPECT_EQ(chain_stream_ends(&tracker, -4, 1, 5), 0);
  EXPECT_EQ(tracker.link_count, 0);
}

// A chain of many short links keeps only its current link's streams: the
// links before it are a count and a sum.
TEST(ChainTracker, ManyLinksKeepOnlyTheCurrentOne) {
  chain_tracker tracker;
  const int32_t links = 100000;
  for (int32_t s = 1; s <= links; ++s) {
    ASSERT_EQ(chain_stream_begins(&tracker, s), 0);
    ASSERT_EQ(chain_stream_ends(&tracker, s, 1, 960), 0);
  }
  EXPECT_LE(tracker.state.capacity(), 16u);
  report_value fields[chain_field_count];
  ASSERT_EQ(chain_fields(tracker, fields), 3);
  EXPECT_EQ(fields[0].integer, links);
  EXPECT_EQ(fields[1].integer, int64_t{960} * links);
}

}  // namespace
}  // namespace korrin
