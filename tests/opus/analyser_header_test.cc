// Whole-program tests of the Opus analyser's header phase: the
// identification header, the comment header and the pages that carry them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/opus_report.h"
#include "support/page_builder.h"

namespace korrin::testing {
namespace {

bytes le32(uint32_t v) {
  bytes b(4);
  put_le32(b, 0, v);
  return b;
}

// "OpusTags", the vendor string with its length, the comment count, then
// the bytes given as they stand.
bytes comment_header(const std::string& vendor, uint32_t count, const bytes& rest) {
  return concat({text("OpusTags"), le32(static_cast<uint32_t>(vendor.size())), text(vendor),
                 le32(count), rest});
}

// One second of audio on the stream's only audio page: 50 packets of 20 ms,
// 40 bytes each (2077 bytes, 77 of them page header), the granule position
// matching the samples.
page_layout one_second_last_page() {
  return page_of(copies(50, audio_packet()), 48000, last_page_flag);
}

const std::string& opening = opus_announced;

// The duration lines of a stream whose audio is one_second_last_page.
const std::string one_second_durations = twenty_ms_packets + one_second_pages;

// The summary of a stream with the default identification header and
// one_second_last_page; the data length and bitrate lines vary with the
// size of the comment header.
std::string one_second_summary(const std::string& data_lines) {
  return "Opus stream 1:\n" + default_fields + one_second_durations + data_lines +
         "Logical stream 1 ended\n";
}

const std::string empty_stream_end =
    "Opus stream 1:\n"
    "\tWARNING: stream 1 is empty\n"
    "Logical stream 1 ended\n";

TEST(AnalyserHeader, RejectedIdentificationHeaderLeavesStreamEmpty) {
  head_fields head;
  head.version = 16;
  bytes file = stream_of({
      page_of({head_packet(head)}),
      page_of({tags_packet()}),
      page_of(copies(2, audio_packet()), 1920, last_page_flag),
  });
  const std::string rejected =
      "WARNING: Could not decode Opus header packet 0 - invalid Opus stream (1)\n";
  run_result r = run_korrin_on(file);
  EXPECT_EQ(r.out, opening + rejected + rejected + rejected + rejected + empty_stream_end);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
}

TEST(AnalyserHeader, WarnsAboutPreSkipBelow120) {
  struct test_case {
    int pre_skip;
    std::string warning;
    int status;
  };
  const test_case cases[] = {
      {119, "WARNING: Implausibly low preskip in Opus stream (1)\n", 1},
      {120, "", 0},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.pre_skip);
    head_fields head;
    head.pre_skip = c.pre_skip;
    bytes file = stream_of({
        page_of({head_packet(head)}),
        page_of({tags_packet()}),
        one_second_last_page(),
    });
    run_result r = run_korrin_on(file);
    EXPECT_EQ(r.out, opening + c.warning +
                         "Encoded with korrin tests\n"
                         "Opus stream 1:\n"
                         "\tPre-skip: " +
                         std::to_string(c.pre_skip) +
                         "\n"
                         "\tPlayback gain: 0 dB\n"
                         "\tChannels: 2\n"
                         "\tOriginal sample rate: 48000Hz\n" +
                         one_second_durations +
                         "\tTotal data length: 2180 bytes (overhead: 8.26%)\n"
                         "\tPlayback length: 0m:00.997s\n"
                         "\tAverage bitrate: 17.48 kb/s, w/o overhead: 16.04 kb/s (hard-CBR)\n"
                         "Logical stream 1 ended\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.status);
  }
}

// A comment header that fails before its comment list leaves the comment
// header expected, so the audio packet behind it is refused as one as well.
TEST(AnalyserHeader, RejectedCommentHeaderKeepsCommentHeaderExpected) {
  const std::string undecodable =
      "WARNING: Could not decode OpusTags header packet 1 - invalid Opus stream (1)\n";
  const std::string corrupted = "Invalid/corrupted comments in stream 1\n";
  bytes wrong_magic = tags_packet();
  wrong_magic[7] = 'z';
  bytes negative_vendor = tags_packet();
  put_le32(negative_vendor, 8, 0x80000000u);
  bytes vendor_one_too_long = tags_packet();  // 28 bytes, vendor of 12
  put_le32(vendor_one_too_long, 8, 13);
  struct test_case {
    std::string name;
    bytes tags;
    std::string lines;
  };
  const test_case cases[] = {
      {"not OpusTags", wrong_magic, undecodable},
      {"seven bytes", text("OpusTag"), undecodable},
      {"fifteen bytes", concat({text("OpusTags"), filled(7, 0)}), corrupted},
      {"vendor length with its top bit set", negative_vendor, corrupted},
      {"vendor length one past L - 16", vendor_one_too_long, corrupted},
      // R is 7, so at most one comment fits.
      {"comment count above a quarter of the rest", comment_header("abc", 2, filled(7, 0)),
       "Encoded with abc\n" + corrupted},
      {"comment count with its top bit set", comment_header("abc", 0xFFFFFFFFu, filled(8, 0)),
       "Encoded with abc\n" + corrupted},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    bytes file = stream_of({
        page_of({head_packet()}),
        page_of({c.tags}),
        page_of({audio_packet()}, 960, last_page_flag),
    });
    run_result r = run_korrin_on(file);
    EXPECT_EQ(r.out, opening + c.lines + undecodable + empty_stream_end);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
  }
}

// A comment header that passes its count check ends the header phase,
// whatever its comment list holds. Every header here is 40 bytes long.
TEST(AnalyserHeader, CommentListProblemsEndHeaderPhase) {
  const std::string listed = "Encoded with abc\nUser comments section follows...\n";
  const std::string corrupted = "Invalid/corrupted comments in stream 1\n";
  struct test_case {
    std::string name;
    bytes tags;
    std::string lines;
    int status;
  };
  const test_case cases[] = {
      {"vendor length exactly L - 16", comment_header("vendor string of 24 byte", 0, {}),
       "Encoded with vendor string of 24 byte\n", 0},
      {"comment longer than the bytes left",
       comment_header("abc", 2, concat({le32(3), text("A=1"), le32(100), filled(10, 'x')})),
       listed + "\tA=1\n" + corrupted, 1},
      {"comment length field missing",
       comment_header("abc", 3, concat({le32(3), text("A=1"), le32(10), text("B=12345678")})),
       listed + "\tA=1\n\tB=12345678\n" + corrupted, 1},
      {"comment length with its top bit set",
       comment_header("abc", 1, concat({le32(0x80000000u), filled(17, 0)})), listed + corrupted, 1},
      {"empty comment", comment_header("abc", 1, concat({le32(0), filled(17, 0)})),
       listed + "WARNING: Comment 0 in stream 1 has invalid format, does not contain '=': \"\"\n",
       1},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(c.tags.size(), 40u);
    bytes file = stream_of({page_of({head_packet()}), page_of({c.tags}), one_second_last_page()});
    run_result r = run_korrin_on(file);
    EXPECT_EQ(r.out,
              opening + c.lines +
                  one_second_summary(
                      "\tTotal data length: 2192 bytes (overhead: 8.76%)\n"
                      "\tPlayback length: 0m:00.993s\n"
                      "\tAverage bitrate: 17.65 kb/s, w/o overhead: 16.1 kb/s (hard-CBR)\n"));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.status);
  }
}

TEST(AnalyserHeader, AcceptsSixteenByteCommentHeaderWithEmptyVendor) {
  bytes tags = comment_header("", 0, {});
  ASSERT_EQ(tags.size(), 16u);
  bytes file = stream_of({page_of({head_packet()}), page_of({tags}), one_second_last_page()});
  run_result r = run_korrin_on(file);
  EXPECT_EQ(r.out, opening + "Encoded with \n" +
                       one_second_summary(
                           "\tTotal data length: 2168 bytes (overhead: 7.75%)\n"
                           "\tPlayback length: 0m:00.993s\n"
                           "\tAverage bitrate: 17.46 kb/s, w/o overhead: 16.1 kb/s (hard-CBR)\n"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// The three audio packets behind the comment header are counted, but their
// page (179 bytes) is overhead and no audio page: the one audio page holds
// 47 packets, 940 ms, while the average takes all 50 packets over it.
TEST(AnalyserHeader, PageSharedByCommentHeaderAndAudioIsHeaderPage) {
  std::vector<bytes> shared = copies(3, audio_packet());
  shared.insert(shared.begin(), tags_packet());
  bytes file = stream_of({
      page_of({head_packet()}),
      page_of(shared, 0),
      page_of(copies(47, audio_packet()), 48000, last_page_flag),
  });
  run_result r = run_korrin_on(file);
  EXPECT_EQ(r.out, opening +
                       "Encoded with korrin tests\n"
                       "Opus stream 1:\n"
                       "\tPre-skip: 312\n"
                       "\tPlayback gain: 0 dB\n"
                       "\tChannels: 2\n"
                       "\tOriginal sample rate: 48000Hz\n"
                       "\tPacket duration:   20.0ms (max),   20.0ms (avg),   20.0ms (min)\n"
                       "\tPage duration:    940.0ms (max), 1000.0ms (avg),  940.0ms (min)\n"
                       "\tTotal data length: 2180 bytes (overhead: 13.8%)\n"
                       "\tPlayback length: 0m:00.993s\n"
                       "\tAverage bitrate: 17.55 kb/s, w/o overhead: 15.14 kb/s (hard-CBR)\n"
                       "Logical stream 1 ended\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// A 300-byte comment header: 255 bytes on one page, 45 on the next. Both
// pages are header pages.
TEST(AnalyserHeader, CommentHeaderSpanningTwoPages) {
  const std::string comment = "COMMENT=" + std::string(260, 'x');
  bytes tags = tags_packet("korrin tests", {comment});
  ASSERT_EQ(tags.size(), 300u);
  bytes first(tags.begin(), tags.begin() + 255);
  bytes rest(tags.begin() + 255, tags.end());
  page_layout first_part = page_of({first}, -1);
  first_part.last_unfinished = true;
  bytes file = stream_of({
      page_of({head_packet()}),
      first_part,
      page_of({rest}, 0, continued_flag),
      one_second_last_page(),
  });
  run_result r = run_korrin_on(file);
  EXPECT_EQ(r.out, opening +
                       "Encoded with korrin tests\n"
                       "User comments section follows...\n"
                       "\t" +
                       comment + "\n" +
                       one_second_summary(
                           "\tTotal data length: 2480 bytes (overhead: 19.4%)\n"
                           "\tPlayback length: 0m:00.993s\n"
                           "\tAverage bitrate: 19.97 kb/s, w/o overhead: 16.1 kb/s (hard-CBR)\n"));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace korrin::testing
