// Whole-program tests of the file scan: holes, ordering of pages and
// streams, start flags, sequence numbers and the end of the file. The streams
// are FLAC, whose contents korrin does not analyse, so only the container's
// own messages appear.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/page_builder.h"

namespace korrin::testing {
namespace {

const std::string processing = "Processing file \"input.opus\"...\n\n";
const std::string no_ogg_data =
    "ERROR: No Ogg data found in file \"input.opus\".\nInput probably not Ogg.\n";

bytes flac_head() { return text("\177FLAC"); }

// The first page of a FLAC stream.
page_layout opening(uint32_t serial, unsigned char flags = first_page_flag) {
  return {.serial = serial, .flags = flags, .packets = {flac_head()}};
}

// A later page of a stream, holding one small packet.
page_layout later(uint32_t serial, uint32_t sequence, unsigned char flags = 0) {
  return {.serial = serial, .sequence = sequence, .flags = flags, .packets = {filled(8, 0x33)}};
}

std::string new_stream(int number, const char* serial, const char* type = "FLAC") {
  return "New logical stream (#" + std::to_string(number) + ", serial: " + serial + "): type " +
         type + "\n";
}

std::string ended(int number) { return "Logical stream " + std::to_string(number) + " ended\n"; }

std::string eos_not_set(int number) {
  return "WARNING: EOS not set on stream " + std::to_string(number) +
         " (normal for live streams)\n";
}

std::string placed_after_eos(int number) {
  return "WARNING: illegally placed page(s) for logical stream " + std::to_string(number) +
         "\nThis indicates a corrupt Ogg file: Page found for stream after EOS flag.\n";
}

std::string placed_before_eos(int number) {
  return "WARNING: illegally placed page(s) for logical stream " + std::to_string(number) +
         "\nThis indicates a corrupt Ogg file: Ogg muxing constraints violated, new stream "
         "before EOS of all previous streams.\n";
}

TEST(ScanFile, FilesWithoutPagesAreNotOgg) {
  bytes truncated_page = build_page(opening(1));
  truncate_to(truncated_page, truncated_page.size() - 1);
  struct no_page_case {
    const char* name;
    bytes file;
    std::string holes;
  };
  const no_page_case cases[] = {
      {"empty file", {}, ""},
      // The second hole starts at the letter O and runs to the end.
      {"noise", concat({filled(10, 'a'), text("O"), filled(29, 'b')}),
       "WARNING: Hole in data (10 bytes) found at approximate offset 40 bytes. Corrupted Ogg.\n"
       "WARNING: Hole in data (30 bytes) found at approximate offset 40 bytes. Corrupted Ogg.\n"},
      {"noise too short to be a page header", filled(26, 'a'), ""},
      {"a page cut short", truncated_page, ""},
  };
  for (const no_page_case& c : cases) {
    SCOPED_TRACE(c.name);
    run_result r = run_korrin_on(c.file);
    EXPECT_EQ(r.out, processing + c.holes + no_ogg_data);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
  }
}

TEST(ScanFile, NamingADirectoryIsAReadError) {
  std::filesystem::path folder =
      std::filesystem::path(write_temp_file({}, "unused.opus")).parent_path() / "folder.opus";
  std::filesystem::create_directory(folder);
  run_result r = run_korrin_in_temp_folder({"folder.opus"});
  EXPECT_EQ(r.out,
            "Processing file \"folder.opus\"...\n"
            "\n"
            "Error reading input file \"folder.opus\": Is a directory\n"
            "ERROR: No Ogg data found in file \"folder.opus\".\n"
            "Input probably not Ogg.\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
}

TEST(ScanFile, HoleOffsetIsTheCountOfBytesReadSoFar) {
  // Page 1 is 10267 bytes long and ends at byte 10300, inside the third chunk
  // of 4500 bytes; only then can its checksum be found wrong.
  page_layout long_page = later(5, 1);
  long_page.packets = {filled(40 * 255, 0x00)};
  long_page.last_unfinished = true;
  // The last page is long enough for the file to fill a third chunk.
  bytes file = build_pages(
      {opening(5),
       long_page,
       {.serial = 5, .sequence = 2, .flags = last_page_flag, .packets = {filled(4000, 0x22)}}});
  put_le32(file, offset_of_page(file, 1) + 22, 0x11111111);
  ASSERT_EQ(offset_of_page(file, 2), 10300u);
  ASSERT_GT(file.size(), 13500u);

  run_result r = run_korrin_on(file);
  EXPECT_EQ(r.out,
            processing + new_stream(1, "00000005") +
                "WARNING: Hole in data (10267 bytes) found at approximate offset 13500 bytes. "
                "Corrupted Ogg.\n"
                "WARNING: sequence number gap in stream 1. Got page 2 when expecting page 1. "
                "Indicates missing data.\n" +
                ended(1));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
}

TEST(ScanFile, SequenceGapsAreWarnedOncePerRun) {
  struct sequence_case {
    const char* name;
    std::vector<uint32_t> sequences;  // of the pages after the first, numbered 0
    std::string warnings;
  };
  const sequence_case cases[] = {
      {"gapless", {1, 2, 3}, ""},
      {"gap after page 1, then a later gap",
       {1, 57, 58, 59, 70, 71},
       "WARNING: sequence number gap in stream 1. Got page 57 when expecting page 2. Indicates "
       "missing data. (normal for live streams)\n"
       "WARNING: sequence number gap in stream 1. Got page 70 when expecting page 60. Indicates "
       "missing data.\n"},
      {"two pages out of sequence in a row",
       {1, 2, 10, 20, 21, 22},
       "WARNING: sequence number gap in stream 1. Got page 10 when expecting page 3. Indicates "
       "missing data.\n"},
      {"going back",
       {1, 2, 1, 2},
       "WARNING: sequence number gap in stream 1. Got page 1 when expecting page 3. Indicates "
       "missing data.\n"},
      {"gap on the last page",
       {1, 2, 9},
       "WARNING: sequence number gap in stream 1. Got page 9 when expecting page 3. Indicates "
       "missing data.\n"},
      {"past the largest signed number",
       {1, 0x7FFFFFFF, 0x80000000, 0x80000001},
       "WARNING: sequence number gap in stream 1. Got page 2147483647 when expecting page 2. "
       "Indicates missing data. (normal for live streams)\n"},
      {"round past all 32 bits",
       {1, 2, 0xFFFFFFFE, 0xFFFFFFFF, 0, 1},
       "WARNING: sequence number gap in stream 1. Got page -2 when expecting page 3. Indicates "
       "missing data.\n"},
  };
  for (const sequence_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<page_layout> pages = {opening(9)};
    for (uint32_t s : c.sequences) pages.push_back(later(9, s));
    pages.back().flags = last_page_flag;
    run_result r = run_korrin_on(build_pages(pages));
    EXPECT_EQ(r.out, processing + new_stream(1, "00000009") + c.warnings + ended(1));
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.warnings.empty() ? 0 : 1);
  }
}

TEST(ScanFile, PagesAfterEndOfStreamAreWarnedAboutOnce) {
  const unsigned char only_page = first_page_flag | last_page_flag;
  struct after_end_case {
    const char* name;
    std::vector<page_layout> pages;
    std::string out;
  };
  const after_end_case cases[] = {
      {"after a two-page stream",
       {opening(3), later(3, 1, last_page_flag), later(3, 2), later(3, 3)},
       new_stream(1, "00000003") + ended(1) + placed_after_eos(1)},
      // The stream is announced once, although its only page began it.
      {"after a one-page stream",
       {opening(3, only_page), later(3, 1), later(3, 2)},
       new_stream(1, "00000003") + ended(1) + placed_after_eos(1)},
      // The page that draws the warning still sets the numbering for the next.
      {"numbering jumps after the end",
       {opening(3, only_page), later(3, 7), later(3, 8)},
       new_stream(1, "00000003") + ended(1) + placed_after_eos(1) +
           "WARNING: sequence number gap in stream 1. Got page 7 when expecting page 1. "
           "Indicates missing data.\n"},
      {"a later page that begins the stream again",
       {opening(3, only_page), opening(3), later(3, 1)},
       new_stream(1, "00000003") + ended(1) + placed_after_eos(1) +
           "WARNING: sequence number gap in stream 1. Got page 0 when expecting page 1. "
           "Indicates missing data.\n"},
  };
  for (const after_end_case& c : cases) {
    SCOPED_TRACE(c.name);
    run_result r = run_korrin_on(build_pages(c.pages));
    EXPECT_EQ(r.out, processing + c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
  }
}

TEST(ScanFile, NewStreamWhileOthersAreOpenIsClosed) {
  // Streams 1 and 2 are multiplexed; stream 3 begins after a page of stream 1.
  struct muxing_case {
    const char* name;
    page_layout second_page_of_third;
    std::string checks_of_second_page;
    std::string at_end_of_file;
  };
  const muxing_case cases[] = {
      {"closed stream that ends", later(3, 1, last_page_flag), "", ""},
      {"closed stream that never ends", later(3, 1), "", eos_not_set(3)},
      {"closed stream is still checked",
       {.serial = 3, .sequence = 5, .flags = first_page_flag, .packets = {filled(8, 0x33)}},
       "WARNING: stream start flag found in mid-stream on stream 3\n"
       "WARNING: sequence number gap in stream 3. Got page 5 when expecting page 1. Indicates "
       "missing data.\n",
       eos_not_set(3)},
  };
  for (const muxing_case& c : cases) {
    SCOPED_TRACE(c.name);
    bytes file =
        build_pages({opening(1), opening(2), later(1, 1), opening(3), c.second_page_of_third,
                     later(1, 2, last_page_flag), later(2, 1, last_page_flag)});
    run_result r = run_korrin_on(file);
    EXPECT_EQ(r.out, processing + new_stream(1, "00000001") + new_stream(2, "00000002") +
                         placed_before_eos(3) + new_stream(3, "00000003") +
                         c.checks_of_second_page + ended(1) + ended(2) + c.at_end_of_file);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
  }
}

TEST(ScanFile, MessagesOfOnePageComeInFixedOrder) {
  // Stream 2 is misplaced, has serial 0, lacks its start flag and holds two
  // packets, the first a Vorbis header; stream 1 ends on a page out of sequence.
  bytes file = build_pages({
      opening(1),
      later(1, 1),
      {.serial = 0, .packets = {text("\x01vorbis"), filled(3, 0x44)}},
      later(1, 5, last_page_flag),
      later(0, 1, last_page_flag),
  });
  run_result r = run_korrin_on(file);
  EXPECT_EQ(r.out,
            processing + new_stream(1, "00000001") +
                "WARNING: Invalid header page in stream 2, contains multiple packets\n"
                "Use dellwyn for more information on this file.\n"
                "Note: Stream 2 has serial number 0, which is legal but may cause problems with "
                "some tools.\n" +
                placed_before_eos(2) + new_stream(2, "00000000", "Vorbis") +
                "WARNING: stream start flag not set on stream 2\n"
                "WARNING: sequence number gap in stream 1. Got page 5 when expecting page 2. "
                "Indicates missing data. (normal for live streams)\n" +
                ended(1));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
}

TEST(ScanFile, ChainedStreamsAreNotMisplaced) {
  bytes file = build_pages({
      opening(10),
      opening(11),
      later(10, 1, last_page_flag),
      later(11, 1, last_page_flag),
      opening(12),
      later(12, 1),
      later(12, 2, last_page_flag),
  });
  run_result r = run_korrin_on(file);
  EXPECT_EQ(r.out, processing + new_stream(1, "0000000a") + new_stream(2, "0000000b") + ended(1) +
                       ended(2) + new_stream(3, "0000000c") + ended(3));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// Links that have ended are remembered in brief, and their places taken by
// later streams: pages of ended links are still placed and numbered as
// their own, and the streams left open at the end are warned about in the
// order of their numbers, whatever places they took.
TEST(ScanFile, EndedLinksAreStillPlacedAfterOthersTookTheirPlaces) {
  const unsigned char only_page = first_page_flag | last_page_flag;
  bytes file = build_pages({
      opening(1, only_page),
      opening(2),
      later(2, 1, last_page_flag),
      opening(3),
      opening(4),
      later(3, 1, last_page_flag),
      later(1, 5),
      later(1, 6),
      later(1, 9),
      opening(5),
      later(2, 2),
      later(5, 1),
      later(4, 1),
  });
  run_result r = run_korrin_on(file);
  EXPECT_EQ(r.out,
            processing + new_stream(1, "00000001") + ended(1) + new_stream(2, "00000002") +
                ended(2) + new_stream(3, "00000003") + new_stream(4, "00000004") + ended(3) +
                placed_after_eos(1) +
                "WARNING: sequence number gap in stream 1. Got page 5 when expecting page 1. "
                "Indicates missing data.\n"
                "WARNING: sequence number gap in stream 1. Got page 9 when expecting page 7. "
                "Indicates missing data.\n" +
                placed_before_eos(5) + new_stream(5, "00000005") + placed_after_eos(2) +
                eos_not_set(4) + eos_not_set(5));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
}

TEST(ScanFile, SerialNumbersZeroAndAllOnesDrawANote) {
  bytes file = build_pages({
      opening(0),
      opening(0xFFFFFFFF),
      later(0, 1, last_page_flag),
      later(0xFFFFFFFF, 1, last_page_flag),
  });
  run_result r = run_korrin_on(file);
  EXPECT_EQ(r.out,
            processing +
                "Note: Stream 1 has serial number 0, which is legal but may cause problems with "
                "some tools.\n" +
                new_stream(1, "00000000") +
                "Note: Stream 2 has serial number -1, which is legal but may cause problems "
                "with some tools.\n" +
                new_stream(2, "ffffffff") + ended(1) + ended(2));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(ScanFile, ManyStreamsKeepTheirNumbersAndState) {
  // Seven streams begin together; stream 2 skips pages, 3 and 6 never end.
  std::vector<page_layout> pages;
  for (uint32_t s = 1; s <= 7; ++s) pages.push_back(opening(100 + s));
  for (uint32_t s = 1; s <= 7; ++s) pages.push_back(later(100 + s, 1));
  for (uint32_t s = 7; s >= 1; --s) {
    if (s == 3 || s == 6) continue;
    pages.push_back(later(100 + s, s == 2 ? 4 : 2, last_page_flag));
  }
  run_result r = run_korrin_on(build_pages(pages));
  EXPECT_EQ(r.out,
            processing + new_stream(1, "00000065") + new_stream(2, "00000066") +
                new_stream(3, "00000067") + new_stream(4, "00000068") + new_stream(5, "00000069") +
                new_stream(6, "0000006a") + new_stream(7, "0000006b") + ended(7) + ended(5) +
                ended(4) +
                "WARNING: sequence number gap in stream 2. Got page 4 when expecting page 2. "
                "Indicates missing data. (normal for live streams)\n" +
                ended(2) + ended(1) + eos_not_set(3) + eos_not_set(6));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
}

TEST(ScanFile, TruncatedLastPageIsDroppedSilently) {
  bytes file = build_pages({opening(8), later(8, 1), later(8, 2, last_page_flag)});
  truncate_to(file, file.size() - 5);
  run_result r = run_korrin_on(file);
  EXPECT_EQ(r.out, processing + new_stream(1, "00000008") + eos_not_set(1));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
}

TEST(ScanFile, LargestPossiblePageIsCapturedWhole) {
  // 255 segments of 255 bytes: 65307 bytes, read over fifteen chunks.
  page_layout largest = later(4, 1);
  largest.packets = {filled(255 * 255, 0x5A)};
  largest.last_unfinished = true;
  bytes file = build_pages({opening(4),
                            largest,
                            {.serial = 4,
                             .sequence = 2,
                             .flags = continued_flag | last_page_flag,
                             .packets = {filled(3, 0x5A)}}});
  ASSERT_EQ(page_size_at(file, offset_of_page(file, 1)), 65307u);
  run_result r = run_korrin_on(file);
  EXPECT_EQ(r.out, processing + new_stream(1, "00000004") + ended(1));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace korrin::testing
