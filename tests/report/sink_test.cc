// The report layer on its own: report_finding formats the text and marks the
// flaw, the text sink writes the text as it stands, gated by its switches,
// and the file heading only for a file that opened.
#include "report/sink.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "report/values.h"
#include "support/capture_sink.h"
#include "support/page_builder.h"

namespace korrin::testing {
namespace {

// What a text sink over state wrote while run ran.
template <typename F>
std::string written(text_sink_state state, F run) {
  std::FILE* out = std::tmpfile();
  state.out = out;
  report_sink sink = text_sink(&state);
  run(&sink);
  std::rewind(out);
  std::string text = read_to_end(out);
  std::fclose(out);
  return text;
}

TEST(ReportFinding, FormatsTheTextAndHandsOverTheFinding) {
  capture c;
  report_sink sink = capture_sink(&c);
  finding found = make_finding(report_code::ogg_hole);
  found.offset = 12;
  found.length = 3;
  const report_value values[] = {integer_value("bytes", 3)};
  report_finding(&sink, with_values(found, values), "WARNING: %d and %s\n", 3, "more");
  ASSERT_EQ(c.findings.size(), 1u);
  EXPECT_EQ(c.findings[0].code, "ogg.hole");
  EXPECT_EQ(c.findings[0].text, "WARNING: 3 and more\n");
  EXPECT_EQ(c.findings[0].offset, 12);
  EXPECT_EQ(c.findings[0].length, 3);
  ASSERT_EQ(c.findings[0].values.size(), 1u);
  EXPECT_EQ(c.findings[0].values[0].name, "bytes");
  EXPECT_EQ(c.findings[0].values[0].integer, 3);
  EXPECT_EQ(sink.file_flawed, 1);
}

// A text longer than the line buffer comes out whole.
TEST(ReportFinding, LongTextsComeOutWhole) {
  capture c;
  report_sink sink = capture_sink(&c);
  const std::string long_text(100000, 'x');
  report_finding(&sink, make_finding(report_code::opus_comment), "\t%s\n", long_text.c_str());
  ASSERT_EQ(c.findings.size(), 1u);
  EXPECT_EQ(c.findings[0].text, "\t" + long_text + "\n");
  EXPECT_EQ(sink.file_flawed, 0);
}

// Below the sink's text severity a finding comes with its code, values and
// place but no text; at and above it, with its text.
TEST(ReportFinding, NoTextBelowTheSinksTextSeverity) {
  capture c;
  report_sink sink = capture_sink(&c);
  sink.text_severity = severity_warning;
  finding comment = make_finding(report_code::opus_comment);
  comment.offset = 40;
  const report_value values[] = {integer_value("index", 2)};
  report_finding(&sink, with_values(comment, values), "\t%s\n", std::string(100000, 'x').c_str());
  report_finding(&sink, make_finding(report_code::ogg_hole), "WARNING: %d\n", 5);
  ASSERT_EQ(c.findings.size(), 2u);
  EXPECT_EQ(c.findings[0].code, "opus.comment");
  EXPECT_EQ(c.findings[0].text, "");
  EXPECT_EQ(c.findings[0].offset, 40);
  ASSERT_EQ(c.findings[0].values.size(), 1u);
  EXPECT_EQ(c.findings[0].values[0].integer, 2);
  EXPECT_EQ(c.findings[1].text, "WARNING: 5\n");
  EXPECT_EQ(sink.file_flawed, 1);
}
// Warnings and errors mark the file, info does not; begin_file clears the
// mark; a null sink and null callbacks are skipped.
TEST(ReportFinding, FlawFlagFollowsSeverity) {
  report_sink sink;  // no callbacks at all
  report_finding(&sink, make_finding(report_code::stream_start), "x\n");
  EXPECT_EQ(sink.file_flawed, 0);
  report_finding(&sink, make_finding(report_code::file_read), "x\n");
  EXPECT_EQ(sink.file_flawed, 1);
  report_begin_file(&sink, "a", 1);
  EXPECT_EQ(sink.file_flawed, 0);
  report_finding(&sink, make_finding(report_code::ogg_hole), "x\n");
  EXPECT_EQ(sink.file_flawed, 1);
  capture c;
  report_sink capturing = capture_sink(&c);
  capturing.file_flawed = 1;
  report_end_file(&capturing, file_report{});
  ASSERT_EQ(c.files.size(), 1u);
  EXPECT_EQ(c.files[0].flawed, 1);
  report_finding(nullptr, make_finding(report_code::ogg_hole), "x\n");
  report_begin_file(nullptr, "a", 1);
  report_end_stream(nullptr, stream_report{});
  report_end_file(nullptr, file_report{});
}

TEST(TextSink, WritesTextsAsTheyStandGatedBySwitches) {
  struct switch_case {
    const char* name;
    int32_t info;
    int32_t warnings;
    std::string out;
  };
  const switch_case cases[] = {
      {"all shown", 1, 1, "Processing file \"f\"...\n\ninfo\nwarning\nerror\n"},
      {"no info", 0, 1, "Processing file \"f\"...\n\nwarning\nerror\n"},
      {"errors only", 0, 0, "Processing file \"f\"...\n\nerror\n"},
  };
  for (const switch_case& c : cases) {
    SCOPED_TRACE(c.name);
    text_sink_state state;
    state.info_enabled = c.info;
    state.warnings_enabled = c.warnings;
    EXPECT_EQ(written(state,
                      [](report_sink* sink) {
                        report_begin_file(sink, "f", 1);
                        report_finding(sink, make_finding(report_code::stream_start), "info\n");
                        report_finding(sink, make_finding(report_code::ogg_hole), "warning\n");
                        report_finding(sink, make_finding(report_code::file_read), "error\n");
                        report_end_file(sink, file_report{});
                      }),
              c.out);
  }
}

// A file that did not open has no heading: only its open error shows.
TEST(TextSink, NoHeadingForAFileThatDidNotOpen) {
  EXPECT_EQ(written(text_sink_state{},
                    [](report_sink* sink) {
                      report_begin_file(sink, "f", 0);
                      report_finding(sink, make_finding(report_code::file_open),
                                     "Error opening input file \"%s\": %s\n", "f", "gone");
                    }),
            "Error opening input file \"f\": gone\n");
}

// With escape_controls, control bytes other than line end and tab come out
// as \xHH; without, every byte as it stands.
TEST(TextSink, EscapesControlBytesWhenAsked) {
  const auto run = [](report_sink* sink) {
    report_finding(sink, make_finding(report_code::opus_comment), "\t%s\n", "a\033[2Jb\x7f");
  };
  text_sink_state escaping;
  escaping.escape_controls = 1;
  EXPECT_EQ(written(escaping, run), "\ta\\x1B[2Jb\\x7F\n");
  EXPECT_EQ(written(text_sink_state{}, run), "\ta\033[2Jb\x7f\n");
}

}  // namespace
}  // namespace korrin::testing
