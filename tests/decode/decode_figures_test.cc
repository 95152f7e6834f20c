// The figures of a decoded stream as its end record's fields, the warnings
// the limits make of them at their boundaries, and the memory bound of the
// decoders of one scan.
#include "decode/decode_figures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "support/capture_sink.h"

namespace korrin::testing {
namespace {

struct recorded {
  capture got;
  report_sink sink = capture_sink(&got);
  stream_record record;
  recorded() {
    record.sink = &sink;
    record.stream_number = 3;
    record.stream_serial = 77;
    record.last_page_offset = 4096;
  }
};

// Two channels at 10 frames a second: 20 frames of 0.25 on the left and
// -0.5 on the right, then 30 silent frames from frame 20, then 10 frames at
// full scale on both channels (20 clipped samples).
sample_figures known_figures() {
  sample_figures f;
  EXPECT_EQ(begin_sample_figures(&f, 2, 10), 0);
  std::vector<float> samples;
  for (int32_t i = 0; i < 20; ++i) samples.insert(samples.end(), {0.25f, -0.5f});
  for (int32_t i = 0; i < 30; ++i) samples.insert(samples.end(), {0.0f, 0.0f});
  for (int32_t i = 0; i < 10; ++i) samples.insert(samples.end(), {1.0f, -1.0f});
  add_samples(&f, samples.data(), 60);
  return f;
}

TEST(DecodeFigures, FieldsAreNamedAndInTheirOrder) {
  const sample_figures f = known_figures();
  decode_figure_fields out;
  write_decode_figures(f, 1, &out);
  const std::vector<captured_value> fields = capture_values(out.fields, out.count);
  ASSERT_EQ(fields.size(), 7u);
  const char* names[] = {
      "decoded_samples",         "decoded_matches_playback",      "peak_dbfs", "clipped_samples",
      "longest_silence_seconds", "longest_silence_start_seconds", "dc_offset"};
  for (size_t i = 0; i < fields.size(); ++i) EXPECT_EQ(fields[i].name, names[i]);
  EXPECT_EQ(fields[0].integer, 60);
  EXPECT_EQ(fields[1].integer, 1);
  EXPECT_EQ(fields[2].real, 0);
  EXPECT_EQ(fields[3].integer, 20);
  EXPECT_EQ(fields[4].real, 3.0);
  EXPECT_EQ(fields[5].real, 2.0);
  ASSERT_EQ(fields[6].kind, value_real_list);
  ASSERT_EQ(fields[6].reals.size(), 2u);
  EXPECT_DOUBLE_EQ(fields[6].reals[0], (20 * 0.25 + 10) / 60);
  EXPECT_DOUBLE_EQ(fields[6].reals[1], (20 * -0.5 - 10) / 60);
  // Without a playback length to hold them to, the match is left out.
  write_decode_figures(f, -1, &out);
  ASSERT_EQ(out.count, 6);
  EXPECT_EQ(capture_values(out.fields, out.count)[1].name, "peak_dbfs");
}

// 20 clipped samples and 3 seconds of silence: each limit warns only when
// passed, and not at all when not set.
TEST(DecodeFigures, LimitsWarnOnlyWhenPassed) {
  const struct {
    int64_t clip_limit;
    double silence_limit;
    std::vector<std::string> codes;
  } cases[] = {
      {-1, -1, {}},
      {20, 3.0, {}},
      {19, 3.0, {"decode.clipping"}},
      {20, 2.9, {"decode.silence"}},
      {0, 0, {"decode.clipping", "decode.silence"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.clip_limit);
    SCOPED_TRACE(c.silence_limit);
    recorded r;
    decode_request request;
    request.clip_limit = c.clip_limit;
    request.silence_limit = c.silence_limit;
    report_figure_limits(&r.record, known_figures(), request);
    std::vector<std::string> codes;
    for (const captured_finding& f : r.got.findings) {
      codes.push_back(f.code);
      EXPECT_EQ(f.severity, severity_warning);
      EXPECT_EQ(f.stream_number, 3);
    }
    EXPECT_EQ(codes, c.codes);
    if (c.clip_limit == 0) {
      ASSERT_EQ(r.got.findings.size(), 2u);
      EXPECT_EQ(r.got.findings[0].text,
                "WARNING: Stream 3 has 20 clipped samples, more than the limit of 0\n");
      EXPECT_EQ(r.got.findings[1].text,
                "WARNING: Stream 3 is silent for 3.000 seconds from 2.000 seconds, longer than "
                "the limit of 0\n");
    }
  }
}

TEST(DecodeFigures, MemoryIsTakenWhileItLastsAndGivenBack) {
  recorded r;
  decode_request request;
  request.memory_left = 100;
  EXPECT_EQ(take_decode_memory(&r.record, &request, 60), 1);
  EXPECT_EQ(take_decode_memory(&r.record, &request, 41), 0);
  EXPECT_EQ(take_decode_memory(&r.record, &request, 40), 1);
  EXPECT_EQ(request.memory_left, 0);
  give_decode_memory(&request, 60);
  EXPECT_EQ(request.memory_left, 60);
  ASSERT_EQ(r.got.findings.size(), 1u);
  EXPECT_EQ(r.got.findings[0].code, "decode.skipped");
  EXPECT_EQ(r.got.findings[0].text,
            "Note: Stream 3 is not decoded: its decoder needs 41 bytes, and the decoders of the "
            "scan may take only 40 more\n");
}

}  // namespace
}  // namespace korrin::testing
