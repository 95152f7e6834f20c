// Whole-program tests of the Opus analyser's audio packet checks and of the
// granule position checks of audio pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/opus_report.h"
#include "support/page_builder.h"

namespace korrin::testing {
namespace {

const std::string& opening = opus_opening;
const std::string header_lines = "Opus stream 1:\n" + default_fields;

TEST(AnalyserAudio, DropsInvalidPackets) {
  const std::string misplaced = "WARNING: Invalid packet or misplaced header in stream 1\n";
  const std::string zero_bytes = "WARNING: Invalid zero byte packet in stream 1\n";
  const std::string bad_toc = "WARNING: Invalid packet TOC in stream 1\n";
  // The data lines for a bad packet of 0, 1 and 2 bytes on the audio page.
  const std::string data_lines[] = {
      "\tTotal data length: 2181 bytes (overhead: 8.3%)\n"
      "\tPlayback length: 0m:00.993s\n"
      "\tAverage bitrate: 17.56 kb/s, w/o overhead: 16.1 kb/s (hard-CBR)\n",
      "\tTotal data length: 2182 bytes (overhead: 8.3%)\n"
      "\tPlayback length: 0m:00.993s\n"
      "\tAverage bitrate: 17.57 kb/s, w/o overhead: 16.11 kb/s (hard-CBR)\n",
      "\tTotal data length: 2183 bytes (overhead: 8.29%)\n"
      "\tPlayback length: 0m:00.993s\n"
      "\tAverage bitrate: 17.58 kb/s, w/o overhead: 16.12 kb/s (hard-CBR)\n",
  };
  struct test_case {
    std::string name;
    bytes packet;
    std::string warning;
  };
  const test_case cases[] = {
      {"Op", text("Op"), misplaced},
      {"zero bytes", {}, zero_bytes},
      {"letter O, code 3 without count byte", text("O"), bad_toc},
      {"0xFF, code 3 without count byte", {0xFF}, bad_toc},
      {"three 60 ms frames", {0x1B, 0x03}, bad_toc},
      {"frame count 0", {0xFF, 0x00}, bad_toc},
      {"49 frames of 2.5 ms", {0x83, 0x31}, bad_toc},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<bytes> packets = copies(50, audio_packet());
    packets.insert(packets.begin() + 25, c.packet);
    bytes file = opus_file({page_of(packets, 48000, last_page_flag)});
    run_result r = run_korrin_on(file);
    EXPECT_EQ(r.out, opening + c.warning + header_lines + twenty_ms_packets + one_second_pages +
                         data_lines[c.packet.size()] + "Logical stream 1 ended\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
  }
}

// One frame with no data; 2 x 60 ms and 48 x 2.5 ms, both 120 ms.
TEST(AnalyserAudio, AcceptsPacketsUpTo120Ms) {
  bytes file = opus_file({page_of({{0xFC}, {0x1B, 0x02}, {0x83, 0x30}}, 12480, last_page_flag)});
  run_result r = run_korrin_on(file);
  EXPECT_EQ(r.out, opening + header_lines +
                       "\tPacket duration:  120.0ms (max),   86.7ms (avg),   20.0ms (min)\n"
                       "\tPage duration:    260.0ms (max),  260.0ms (avg),  260.0ms (min)\n"
                       "\tTotal data length: 138 bytes (overhead: 96.4%)\n"
                       "\tPlayback length: 0m:00.253s\n"
                       "\tAverage bitrate: 4.355 kb/s, w/o overhead: 0.1578 kb/s\n"
                       "Logical stream 1 ended\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// Three pages of one second each; every page's sample total is 48000 more
// than the one before.
TEST(AnalyserAudio, ChecksGranulePositions) {
  const std::string three_seconds =
      "\tTotal data length: 6334 bytes (overhead: 5.27%)\n"
      "\tPlayback length: 0m:02.993s\n"
      "\tAverage bitrate: 16.93 kb/s, w/o overhead: 16.03 kb/s (hard-CBR)\n";
  struct test_case {
    std::string name;
    int64_t granules[3];
    std::string warnings;
    std::string data_lines;
  };
  const test_case cases[] = {
      {"decreases",
       {48000, 40000, 144000},
       "WARNING: granulepos in stream 1 decreases from 48000 to 40000\n"
       "WARNING: Sample count ahead of granule (96000>40000) in stream 1\n",
       three_seconds},
      {"first positive granule below the samples",
       {24000, 72000, 120000},
       "WARNING: Samples with negative granpos in stream 1\n",
       three_seconds},
      {"behind",
       {48000, 100000, 148000},
       "WARNING: Sample count behind granule (100000>96000) in stream 1\n"
       "WARNING: Sample count behind granule (148000>144000) in stream 1\n",
       "\tTotal data length: 6334 bytes (overhead: 5.27%)\n"
       "\tPlayback length: 0m:03.076s\n"
       "\tAverage bitrate: 16.47 kb/s, w/o overhead: 15.6 kb/s (hard-CBR)\n"},
      {"ahead",
       {48000, 90000, 144000},
       "WARNING: Sample count ahead of granule (96000>90000) in stream 1\n",
       three_seconds},
      {"zero",
       {48000, 0, 144000},
       "Negative or zero granulepos (0) on Opus stream outside of headers. This file was "
       "created by a buggy encoder\n",
       three_seconds},
      {"minus one",
       {48000, -1, 144000},
       "Negative or zero granulepos (-1) on Opus stream outside of headers. This file was "
       "created by a buggy encoder\n",
       three_seconds},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    bytes file = opus_file({
        second_of_audio(c.granules[0]),
        second_of_audio(c.granules[1]),
        second_of_audio(c.granules[2], last_page_flag),
    });
    run_result r = run_korrin_on(file);
    EXPECT_EQ(r.out, opening + c.warnings + header_lines + twenty_ms_packets + one_second_pages +
                         c.data_lines + "Logical stream 1 ended\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
  }
}

// The middle page carries only the first 255 bytes of a 300-byte packet: it
// completes nothing, yet counts as an audio page of 0 ms.
TEST(AnalyserAudio, PageCompletingNoPacket) {
  struct test_case {
    int64_t granule;
    std::string warning;
    int status;
  };
  const test_case cases[] = {
      {48000,
       "WARNING: Page with positive granpos (48000) on a page with no completed packets in "
       "stream 1\n",
       1},
      {-1, "", 0},
  };
  bytes long_packet = audio_packet(300);
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.granule);
    page_layout middle =
        page_of({bytes(long_packet.begin(), long_packet.begin() + 255)}, c.granule);
    middle.last_unfinished = true;
    std::vector<bytes> last = copies(49, audio_packet());
    last.insert(last.begin(), bytes(long_packet.begin() + 255, long_packet.end()));
    bytes file = opus_file({
        second_of_audio(48000),
        middle,
        page_of(last, 96000, continued_flag | last_page_flag),
    });
    run_result r = run_korrin_on(file);
    EXPECT_EQ(r.out, opening + c.warning + header_lines + twenty_ms_packets +
                         "\tPage duration:   1000.0ms (max),  666.7ms (avg),    0.0ms (min)\n"
                         "\tTotal data length: 4545 bytes (overhead: 6.27%)\n"
                         "\tPlayback length: 0m:01.993s\n"
                         "\tAverage bitrate: 18.24 kb/s, w/o overhead: 17.1 kb/s\n"
                         "Logical stream 1 ended\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.status);
  }
}

// With a page lost after the base was fixed, every later granule position
// is one page ahead of the samples counted.
TEST(AnalyserAudio, LostPageLeavesSampleCountBehind) {
  bytes file = opus_file({
      second_of_audio(48000),
      second_of_audio(96000),
      second_of_audio(144000),
      second_of_audio(192000, last_page_flag),
  });
  size_t lost = offset_of_page(file, 3);
  file.erase(file.begin() + lost, file.begin() + offset_of_page(file, 4));
  run_result r = run_korrin_on(file);
  EXPECT_EQ(r.out,
            opening +
                "WARNING: sequence number gap in stream 1. Got page 4 when expecting page 3. "
                "Indicates missing data.\n"
                "WARNING: discontinuity in stream (1)\n"
                "WARNING: Sample count behind granule (144000>96000) in stream 1\n"
                "WARNING: Sample count behind granule (192000>144000) in stream 1\n" +
                header_lines + twenty_ms_packets + one_second_pages +
                "\tTotal data length: 6334 bytes (overhead: 5.27%)\n"
                "\tPlayback length: 0m:03.993s\n"
                "\tAverage bitrate: 12.69 kb/s, w/o overhead: 12.02 kb/s (hard-CBR)\n"
                "Logical stream 1 ended\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace korrin::testing
