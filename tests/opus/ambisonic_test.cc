// Whole-program tests of ambisonic streams (channel mapping family 3), whose
// identification header carries a demixing matrix in place of a mapping
// table.
#include <gtest/gtest.h>

#include <string>

#include "support/opus_report.h"
#include "support/page_builder.h"

namespace korrin::testing {
namespace {

// A family-3 header of 4 channels, 2 streams and 2 coupled, with
// matrix_size matrix bytes (32 make it whole: 2 x 4 x (2 + 2)).
head_fields first_order(int version, size_t matrix_size, int streams = 2, int coupled = 2) {
  head_fields head;
  head.version = version;
  head.channels = 4;
  head.family = 3;
  head.streams = streams;
  head.coupled = coupled;
  head.mapping = filled(matrix_size, 0x40);
  return head;
}

// One second of audio after the headers.
bytes ambisonic_file(const head_fields& head) {
  return opus_file({second_of_audio(48000, last_page_flag)}, head);
}

// The report of an accepted first-order header: a head page of 27 + 1 + 53
// (or 54) bytes, the 56-byte comment page and one audio page of 2077 bytes.
std::string accepted_report(const std::string& total_data_line) {
  return opus_opening +
         "Opus stream 1:\n"
         "\tPre-skip: 312\n"
         "\tPlayback gain: 0 dB\n"
         "\tChannels: 4\n"
         "\tOriginal sample rate: 48000Hz\n"
         "\tStreams: 2, Coupled: 2\n"
         "\tChannel Mapping family: 3 Demixing matrix: 4x4\n" +
         twenty_ms_packets + one_second_pages + total_data_line + "\tPlayback length: 0m:00.993s\n";
}

TEST(Ambisonic, WholeDemixingMatrixIsAccepted) {
  bytes file = ambisonic_file(first_order(1, 32));
  ASSERT_EQ(offset_of_page(file, 1), 27u + 1 + 53);
  run_result r = run_korrin_on(file);
  EXPECT_EQ(r.out, accepted_report("\tTotal data length: 2214 bytes (overhead: 9.67%)\n") +
                       "\tAverage bitrate: 17.83 kb/s, w/o overhead: 16.1 kb/s (hard-CBR)\n"
                       "Logical stream 1 ended\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

// Version 2 allows bytes after the last field, the matrix included.
TEST(Ambisonic, ByteAfterTheMatrixIsAcceptedFromVersionTwo) {
  run_result r = run_korrin_on(ambisonic_file(first_order(2, 33)));
  EXPECT_EQ(r.out, accepted_report("\tTotal data length: 2215 bytes (overhead: 9.71%)\n") +
                       "\tAverage bitrate: 17.84 kb/s, w/o overhead: 16.1 kb/s (hard-CBR)\n"
                       "Logical stream 1 ended\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

TEST(Ambisonic, BadHeadersAreRejectedAsForEveryFamily) {
  struct test_case {
    const char* name;
    head_fields head;
  };
  const test_case cases[] = {
      {"31 matrix bytes", first_order(1, 31)},
      {"version 1 with one byte after the matrix", first_order(1, 33)},
      {"stream count 0", first_order(1, 0, 0, 0)},
  };
  // The head, the comment header and each of the 50 audio packets are taken
  // as the identification header in turn.
  std::string rejections;
  for (int i = 0; i < 52; ++i)
    rejections += "WARNING: Could not decode Opus header packet 0 - invalid Opus stream (1)\n";
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    run_result r = run_korrin_on(ambisonic_file(c.head));
    EXPECT_EQ(r.out, opus_announced + rejections +
                         "Opus stream 1:\n"
                         "\tWARNING: stream 1 is empty\n"
                         "Logical stream 1 ended\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 1);
  }
}

}  // namespace
}  // namespace korrin::testing
