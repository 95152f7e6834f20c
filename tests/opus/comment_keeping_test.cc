// What the Opus analyser keeps of a comment header for the stream's end
// record, as the sink's comment_keeping says: every comment whole without
// it; with korrin-check's (reduce_comment), a picture as its digest and a
// long comment as its first bytes unless it is shown whole; nothing for a
// program that shows no comments.
#include <gtest/gtest.h>

#include <new>
#include <string>
#include <vector>

#include "opus/opus_analyser.h"
#include "rules/comment_display.h"
#include "rules/picture_test_support.h"
#include "scan/stream_type.h"
#include "support/capture_sink.h"
#include "support/page_builder.h"

namespace korrin::testing {
namespace {

// A packet over as many pages as it takes: pages of 255 segments of 255
// bytes, the last one shorter; serial 4, numbered from first_sequence.
std::vector<bytes> pages_of_packet(const bytes& packet, uint32_t first_sequence) {
  std::vector<bytes> pages;
  size_t at = 0;
  for (uint32_t sequence = first_sequence;; ++sequence) {
    const size_t left = packet.size() - at;
    page_layout layout{.serial = 4,
                       .sequence = sequence,
                       .granule = left > 65024 ? -1 : 0,
                       .flags = static_cast<unsigned char>(at == 0 ? 0 : continued_flag)};
    const size_t take = left > 65024 ? 65025 : left;
    layout.raw_lacing.assign(take / 255, 255);
    if (left <= 65024) layout.raw_lacing.push_back(static_cast<unsigned char>(take % 255));
    layout.raw_body.assign(packet.begin() + static_cast<std::ptrdiff_t>(at),
                           packet.begin() + static_cast<std::ptrdiff_t>(at + take));
    pages.push_back(build_page(layout));
    at += take;
    if (left <= 65024) return pages;
  }
}

TEST(CommentKeeping, KeepsWhatTheRecordShows) {
  picture_fields cover;
  cover.data.assign(300000, 0x3C);
  const std::string long_text = "LYRICS=" + std::string(300000, 'l');
  const std::vector<std::string> comments = {"TITLE=Kept",       long_text, picture_comment(cover),
                                             "ARTIST=Also kept", long_text, picture_comment(cover)};
  int64_t comment_bytes = 0;
  for (const std::string& c : comments) comment_bytes += static_cast<int64_t>(c.size());
  const bytes first =
      build_page({.serial = 4, .flags = first_page_flag, .packets = {head_packet()}});
  const std::vector<bytes> header = pages_of_packet(tags_packet("korrin tests", comments), 1);

  const extended_options cut{};
  const extended_options whole{.full_comments = 1};
  comment_keeping none;
  none.keep = 0;
  comment_keeping reduced_cut;
  reduced_cut.reduce = reduce_comment;
  reduced_cut.reduce_context = &cut;
  comment_keeping reduced_whole = reduced_cut;
  reduced_whole.reduce_context = &whole;
  struct keeping_case {
    const char* name;
    const comment_keeping* keeping;
    int64_t at_least;
    int64_t at_most;  // -1: no kept comments at all
  };
  const int64_t texts = 2 * static_cast<int64_t>(long_text.size());
  const keeping_case cases[] = {
      {"every comment whole without a comment_keeping", nullptr, comment_bytes,
       comment_bytes + (64 << 10)},
      {"pictures digested, long comments cut", &reduced_cut, 0, 64 << 10},
      {"pictures digested, long comments whole", &reduced_whole, texts, texts + (64 << 10)},
      {"nothing for a program that shows no comments", &none, 0, -1},
  };
  for (const keeping_case& c : cases) {
    SCOPED_TRACE(c.name);
    capture found;
    report_sink sink = capture_sink(&found);
    sink.keeping = c.keeping;
    stream_record record;
    record.stream_number = 1;
    record.sink = &sink;
    detect_stream_type(&record, view_of(first));
    record.on_page(&record, view_of(first));
    for (const bytes& page : header) record.on_page(&record, view_of(page));
    const opus_stream_stats* stats = opus_stats_of(&record);
    ASSERT_NE(stats, nullptr);
    ASSERT_EQ(stats->header_packets, expect_audio);
    if (c.at_most < 0) {
      EXPECT_EQ(stats->kept_tags, nullptr);
    } else {
      ASSERT_NE(stats->kept_tags, nullptr);
      EXPECT_EQ(stats->kept_tags->comments.size(), comments.size());
      const int64_t kept = opus_kept_bytes(*stats->kept_tags);
      EXPECT_GE(kept, c.at_least);
      EXPECT_LE(kept, c.at_most);
    }
    record.on_end(&record);
    packet_assembler_release(&record.assembler);
  }
}

// A comment that memory runs out for while it is kept leaves the stream
// marked as one memory ran out for (the scan tells it as a shortage), not
// as a header that held fewer comments.
TEST(CommentKeeping, ShortageWhileKeepingMarksTheStream) {
  const std::vector<std::string> comments = {"TITLE=One", "ARTIST=Two", "ALBUM=Three"};
  const bytes first =
      build_page({.serial = 4, .flags = first_page_flag, .packets = {head_packet()}});
  const std::vector<bytes> header = pages_of_packet(tags_packet("korrin tests", comments), 1);
  comment_keeping failing;
  failing.reduce = [](const void*, const text_span& comment, std::string*, int32_t*) -> int32_t {
    if (comment.size == 10) throw std::bad_alloc();  // "ARTIST=Two"
    return 0;
  };
  capture found;
  report_sink sink = capture_sink(&found);
  sink.keeping = &failing;
  stream_record record;
  record.stream_number = 1;
  record.sink = &sink;
  detect_stream_type(&record, view_of(first));
  record.on_page(&record, view_of(first));
  EXPECT_EQ(record.out_of_memory, 0);
  for (const bytes& page : header) record.on_page(&record, view_of(page));
  EXPECT_EQ(record.out_of_memory, 1);
  const opus_stream_stats* stats = opus_stats_of(&record);
  ASSERT_NE(stats, nullptr);
  ASSERT_NE(stats->kept_tags, nullptr);
  EXPECT_EQ(stats->kept_tags->comments.size(), 2u);
  record.on_end(&record);
  packet_assembler_release(&record.assembler);
}

}  // namespace
}  // namespace korrin::testing
