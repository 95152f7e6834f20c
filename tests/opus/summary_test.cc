// Whole-program tests of the summary printed at the end of an Opus stream:
// header fields, durations, data length, playback length, bitrates and the
// timing errors and warnings.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "support/opus_report.h"
#include "support/page_builder.h"

namespace korrin::testing {
namespace {

// count copies of packet, each of the given samples, per_page to a page
// (the last page takes the rest and ends the stream), every granule
// position equal to the samples up to its page.
std::vector<page_layout> paged(int count, const bytes& packet, int64_t samples, int per_page) {
  std::vector<page_layout> pages;
  int64_t granule = 0;
  for (int done = 0; done < count; done += per_page) {
    int n = std::min(per_page, count - done);
    granule += n * samples;
    pages.push_back(page_of(copies(n, packet), granule, done + n == count ? last_page_flag : 0));
  }
  return pages;
}

const std::string& opening = opus_opening;
const std::string ended = "Logical stream 1 ended\n";

TEST(OpusSummary, TenSecondsOfTwentyMillisecondPackets) {
  bytes file = opus_file(paged(500, audio_packet(), 960, 50));
  run_result r = run_korrin_on(file);
  EXPECT_EQ(r.out, opening + "Opus stream 1:\n" + default_fields + twenty_ms_packets +
                       one_second_pages +
                       "\tTotal data length: 20873 bytes (overhead: 4.18%)\n"
                       "\tPlayback length: 0m:09.993s\n"
                       "\tAverage bitrate: 16.71 kb/s, w/o overhead: 16.01 kb/s (hard-CBR)\n" +
                       ended);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// The pre-skip is chosen so that the duration comes out as wanted.
TEST(OpusSummary, PlaybackLengthIsTruncated) {
  struct test_case {
    std::string name;
    int pre_skip;
    int packets;
    bytes packet;
    int64_t samples;
    int per_page;
    std::string lines;
  };
  const test_case cases[] = {
      {"72000 samples", 4800, 80, audio_packet(), 960, 40,
       twenty_ms_packets + "\tPage duration:    800.0ms (max),  800.0ms (avg),  800.0ms (min)\n"
                           "\tTotal data length: 3437 bytes (overhead: 6.9%)\n"
                           "\tPlayback length: 0m:01.500s\n"
                           "\tAverage bitrate: 18.33 kb/s, w/o overhead: 17.07 kb/s (hard-CBR)\n"},
      {"48048 samples", 912, 51, audio_packet(), 960, 51,
       twenty_ms_packets + "\tPage duration:   1020.0ms (max), 1020.0ms (avg), 1020.0ms (min)\n"
                           "\tTotal data length: 2221 bytes (overhead: 8.15%)\n"
                           "\tPlayback length: 0m:01.000s\n"
                           "\tAverage bitrate: 17.75 kb/s, w/o overhead: 16.3 kb/s (hard-CBR)\n"},
      // Six 20 ms frames to a packet; thirteen pages, the last of 25 packets.
      {"2904000 samples",
       4800,
       505,
       {0xFF, 0x06},
       5760,
       40,
       "\tPacket duration:  120.0ms (max),  120.0ms (avg),  120.0ms (min)\n"
       "\tPage duration:   4800.0ms (max), 4661.5ms (avg), 3000.0ms (min)\n"
       "\tTotal data length: 1969 bytes (overhead: 48.7%)\n"
       "\tPlayback length: 1m:00.500s\n"
       "\tAverage bitrate: 0.2604 kb/s, w/o overhead: 0.1336 kb/s (hard-CBR)\n"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    head_fields head;
    head.pre_skip = c.pre_skip;
    bytes file = opus_file(paged(c.packets, c.packet, c.samples, c.per_page), head);
    run_result r = run_korrin_on(file);
    EXPECT_EQ(r.out, opening +
                         "Opus stream 1:\n"
                         "\tPre-skip: " +
                         std::to_string(c.pre_skip) +
                         "\n"
                         "\tPlayback gain: 0 dB\n"
                         "\tChannels: 2\n"
                         "\tOriginal sample rate: 48000Hz\n" +
                         c.lines + ended);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

TEST(OpusSummary, ShowsIdentificationHeaderFields) {
  // The data lines for head pages of 47 (family 0) and 50 to 52 bytes
  // (other families, with 1 to 3 channels).
  auto data_lines = [](int head_page_size) -> std::string {
    switch (head_page_size) {
      case 47:
        return "\tTotal data length: 2180 bytes (overhead: 8.26%)\n"
               "\tPlayback length: 0m:00.993s\n"
               "\tAverage bitrate: 17.55 kb/s, w/o overhead: 16.1 kb/s (hard-CBR)\n";
      case 50:
        return "\tTotal data length: 2183 bytes (overhead: 8.38%)\n"
               "\tPlayback length: 0m:00.993s\n"
               "\tAverage bitrate: 17.58 kb/s, w/o overhead: 16.1 kb/s (hard-CBR)\n";
      case 51:
        return "\tTotal data length: 2184 bytes (overhead: 8.42%)\n"
               "\tPlayback length: 0m:00.993s\n"
               "\tAverage bitrate: 17.59 kb/s, w/o overhead: 16.1 kb/s (hard-CBR)\n";
      default:
        return "\tTotal data length: 2185 bytes (overhead: 8.47%)\n"
               "\tPlayback length: 0m:00.993s\n"
               "\tAverage bitrate: 17.59 kb/s, w/o overhead: 16.1 kb/s (hard-CBR)\n";
    }
  };
  auto with_gain = [](int16_t gain) {
    head_fields h;
    h.gain = gain;
    return h;
  };
  auto with_rate = [](uint32_t rate) {
    head_fields h;
    h.input_rate = rate;
    return h;
  };
  auto mapped = [](int family, int channels, int streams, int coupled,
                   std::vector<unsigned char> mapping) {
    head_fields h;
    h.family = family;
    h.channels = channels;
    h.streams = streams;
    h.coupled = coupled;
    h.mapping = std::move(mapping);
    return h;
  };
  struct test_case {
    std::string name;
    head_fields head;
    std::string fields;
  };
  const test_case cases[] = {
      {"gain -384", with_gain(-384),
       "\tPre-skip: 312\n\tPlayback gain: -1.5 dB\n\tChannels: 2\n\tOriginal sample rate: "
       "48000Hz\n"},
      {"gain 256", with_gain(256),
       "\tPre-skip: 312\n\tPlayback gain: 1 dB\n\tChannels: 2\n\tOriginal sample rate: 48000Hz\n"},
      {"gain -1", with_gain(-1),
       "\tPre-skip: 312\n\tPlayback gain: -0.00390625 dB\n\tChannels: 2\n"
       "\tOriginal sample rate: 48000Hz\n"},
      {"no input rate", with_rate(0), "\tPre-skip: 312\n\tPlayback gain: 0 dB\n\tChannels: 2\n"},
      {"largest input rate", with_rate(4294967295u),
       "\tPre-skip: 312\n\tPlayback gain: 0 dB\n\tChannels: 2\n"
       "\tOriginal sample rate: 4294967295Hz\n"},
      {"family 1, stereo", mapped(1, 2, 1, 1, {0, 1}),
       "\tPre-skip: 312\n\tPlayback gain: 0 dB\n\tChannels: 2\n\tOriginal sample rate: 48000Hz\n"
       "\tChannel Mapping family: 1 Map: [0, 1]\n"},
      {"family 1, mono", mapped(1, 1, 1, 0, {0}),
       "\tPre-skip: 312\n\tPlayback gain: 0 dB\n\tChannels: 1\n\tOriginal sample rate: 48000Hz\n"
       "\tChannel Mapping family: 1 Map: [0]\n"},
      {"family 1, two streams", mapped(1, 3, 2, 1, {0, 2, 1}),
       "\tPre-skip: 312\n\tPlayback gain: 0 dB\n\tChannels: 3\n\tOriginal sample rate: 48000Hz\n"
       "\tStreams: 2, Coupled: 1\n"
       "\tChannel Mapping family: 1 Map: [0, 2, 1]\n"},
      {"family 255 with a silent channel", mapped(255, 2, 2, 0, {1, 255}),
       "\tPre-skip: 312\n\tPlayback gain: 0 dB\n\tChannels: 2\n\tOriginal sample rate: 48000Hz\n"
       "\tStreams: 2, Coupled: 0\n"
       "\tChannel Mapping family: 255 Map: [1, 255]\n"},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    bytes file = opus_file({second_of_audio(48000, last_page_flag)}, c.head);
    int head_page_size = static_cast<int>(offset_of_page(file, 1));
    run_result r = run_korrin_on(file);
    EXPECT_EQ(r.out, opening + "Opus stream 1:\n" + c.fields + twenty_ms_packets +
                         one_second_pages + data_lines(head_page_size) + ended);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 0);
  }
}

// 250 packets of 20 ms make 240000 samples; one packet of 7 x 2.5 ms in
// place of the last makes 239880, the next smaller sum.
TEST(OpusSummary, WarnsAboutFiveSecondPages) {
  std::vector<bytes> just_below = copies(249, {0xFC});
  just_below.push_back({0x83, 0x07});
  struct test_case {
    std::string name;
    std::vector<bytes> packets;
    int64_t granule;
    std::string warning;
    std::string lines;
    int status;
  };
  const test_case cases[] = {
      {"240000", copies(250, {0xFC}), 240000, "\tWARNING: stream 1 has high muxing delay\n",
       twenty_ms_packets + "\tPage duration:   5000.0ms (max), 5000.0ms (avg), 5000.0ms (min)\n"
                           "\tTotal data length: 630 bytes (overhead: 60.3%)\n"
                           "\tPlayback length: 0m:04.993s\n"
                           "\tAverage bitrate: 1.009 kb/s, w/o overhead: 0.4005 kb/s (hard-CBR)\n",
       1},
      {"239880", just_below, 239880, "",
       "\tPacket duration:   20.0ms (max),   20.0ms (avg),   17.5ms (min)\n"
       "\tPage duration:   4997.5ms (max), 4997.5ms (avg), 4997.5ms (min)\n"
       "\tTotal data length: 631 bytes (overhead: 60.2%)\n"
       "\tPlayback length: 0m:04.990s\n"
       "\tAverage bitrate: 1.011 kb/s, w/o overhead: 0.4023 kb/s\n",
       0},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    bytes file = opus_file({page_of(c.packets, c.granule, last_page_flag)});
    run_result r = run_korrin_on(file);
    EXPECT_EQ(r.out, opening + "Opus stream 1:\n" + c.warning + default_fields + c.lines + ended);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, c.status);
  }
}

// The last page's granule position is 40000 past the one before, while the
// page holds 48000 samples: the trimming reaches into packets before its
// last. Without an end-of-stream page that is not judged.
TEST(OpusSummary, EndTrimmingIsJudgedOnlyOnEndOfStreamPage) {
  const std::string lines = default_fields + twenty_ms_packets + one_second_pages +
                            "\tTotal data length: 4257 bytes (overhead: 6.04%)\n"
                            "\tPlayback length: 0m:01.826s\n"
                            "\tAverage bitrate: 18.64 kb/s, w/o overhead: 17.52 kb/s (hard-CBR)\n";
  {
    SCOPED_TRACE("end-of-stream page");
    run_result r =
        run_korrin_on(opus_file({second_of_audio(48000), second_of_audio(88000, last_page_flag)}));
    EXPECT_EQ(r.out, opening +
                         "Opus stream 1:\n"
                         "\tWARNING: stream 1 has more than one packet of end trimming\n" +
                         lines + ended);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
  }
  {
    SCOPED_TRACE("end of file");
    run_result r = run_korrin_on(opus_file({second_of_audio(48000), second_of_audio(88000)}));
    EXPECT_EQ(r.out, opening +
                         "WARNING: Sample count ahead of granule (96000>88000) in stream 1\n"
                         "WARNING: EOS not set on stream 1 (normal for live streams)\n"
                         "Opus stream 1:\n" +
                         lines);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
  }
}

const std::string no_playback =
    "\tPlayback length: 0m:00.000s\n"
    "\tAverage bitrate: 0 kb/s, w/o overhead: 0 kb/s (hard-CBR)\n";
const std::string interior_holes =
    "\tERROR: stream 1 has interior holes or more than one page of end trimming\n";

// The only audio page ends the stream with a granule position below its
// samples: no granule warning, the base is 0 and the duration 200 - 312.
TEST(OpusSummary, NegativeDurationOnOnlyAudioPage) {
  bytes file = opus_file({page_of({audio_packet()}, 200, last_page_flag)});
  run_result r = run_korrin_on(file);
  EXPECT_EQ(r.out, opening +
                       "Opus stream 1:\n"
                       "\tERROR: stream 1 has a negative duration: 200-0-312=-112\n" +
                       default_fields + twenty_ms_packets +
                       "\tPage duration:     20.0ms (max),   20.0ms (avg),   20.0ms (min)\n"
                       "\tTotal data length: 171 bytes (overhead: 76.6%)\n" +
                       no_playback + ended);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
}

// Without a positive granule position the duration is 0 - (-1) - 312.
TEST(OpusSummary, NoPositiveGranulePosition) {
  const std::string buggy =
      "Negative or zero granulepos (-1) on Opus stream outside of headers. This file was created "
      "by a buggy encoder\n";
  bytes file = opus_file({second_of_audio(-1), second_of_audio(-1, last_page_flag)});
  run_result r = run_korrin_on(file);
  EXPECT_EQ(r.out, opening + buggy + buggy +
                       "Opus stream 1:\n"
                       "\tERROR: stream 1 has a negative duration: 0--1-312=-311\n" +
                       interior_holes +
                       "\tWARNING: stream 1 has more than one packet of end trimming\n" +
                       default_fields + twenty_ms_packets + one_second_pages +
                       "\tTotal data length: 4257 bytes (overhead: 6.04%)\n" + no_playback + ended);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
}

// Headers and audio on the stream's two pages: no audio page at all, so no
// page duration line, and every byte is overhead.
TEST(OpusSummary, AudioOnlyOnHeaderPages) {
  std::vector<page_layout> pages(2);
  pages[0].flags = first_page_flag;
  pages[0].packets = {head_packet()};
  pages[1].sequence = 1;
  pages[1].granule = 2880;
  pages[1].flags = last_page_flag;
  pages[1].packets = {tags_packet(), audio_packet(), audio_packet(), audio_packet()};
  for (page_layout& p : pages) p.serial = 1;
  run_result r = run_korrin_on(build_pages(pages));
  EXPECT_EQ(r.out, opening +
                       "Opus stream 1:\n"
                       "\tERROR: stream 1 has a negative duration: 0--1-312=-311\n" +
                       interior_holes + default_fields + twenty_ms_packets +
                       "\tTotal data length: 226 bytes (overhead: 100%)\n" + no_playback + ended);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
}

// A negative base and a final granule position of INT64_MAX: the granule
// span wraps around to a negative number.
TEST(OpusSummary, GranuleSpanWrapsAround) {
  bytes file = opus_file({second_of_audio(24000), second_of_audio(INT64_MAX, last_page_flag)});
  run_result r = run_korrin_on(file);
  EXPECT_EQ(r.out, opening +
                       "WARNING: Samples with negative granpos in stream 1\n"
                       "Opus stream 1:\n"
                       "\tERROR: stream 1 has a negative duration: "
                       "9223372036854775807--24000-312=-9223372036854752121\n" +
                       interior_holes + default_fields + twenty_ms_packets + one_second_pages +
                       "\tTotal data length: 4257 bytes (overhead: 6.04%)\n" + no_playback + ended);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
}

// INT64_MAX - 312 samples: the minutes do not fit in 32 bits. T is
// 2^63 / 48000 rounded to a double, 192153584101141.15625.
TEST(OpusSummary, PlaybackLengthBeyond32BitMinutes) {
  bytes file = opus_file({second_of_audio(48000), second_of_audio(INT64_MAX, last_page_flag)});
  run_result r = run_korrin_on(file);
  EXPECT_EQ(r.out,
            opening +
                "WARNING: Sample count behind granule (9223372036854775807>96000) in stream 1\n"
                "Opus stream 1:\n" +
                default_fields + twenty_ms_packets + one_second_pages +
                "\tTotal data length: 4257 bytes (overhead: 6.04%)\n"
                "\tPlayback length: 3202559735019m:01.156s\n"
                "\tAverage bitrate: 1.772e-13 kb/s, w/o overhead: 1.665e-13 kb/s (hard-CBR)\n" +
                ended);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace korrin::testing
