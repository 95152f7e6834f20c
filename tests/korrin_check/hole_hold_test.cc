// The holes of an input in which no page is found: the forms other than
// text show the input's one error, the text form korrin's report; an input
// with a page keeps every hole.
#include "korrin_check/hole_hold.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "korrin_check/check_program.h"
#include "report/values.h"
#include "scan/scan_file.h"
#include "support/capture_sink.h"
#include "support/corpus.h"
#include "support/page_builder.h"

namespace korrin::testing {
namespace {

// Stretches without "OggS" between near misses, each of which the scan
// gives up as a hole.
bytes near_misses(int count) {
  // Each round adds two parts, so near_misses(400) makes 400 fillers of 150 to 156 bytes, each
  // followed by an "OggX" that matches the capture pattern in its first three bytes only. The
  // changing length keeps the near misses from falling at a fixed stride.
  std::vector<bytes> parts;
  for (int i = 0; i < count; ++i) {
    parts.push_back(filled(150 + i % 7, 0x5A));
    parts.push_back(text("OggX"));
  }
  return concat(parts);
}

int count_of(const std::string& haystack, const std::string& needle) {
  int count = 0;
  // The search goes on one byte after the last match, not after its end, so overlapping matches
  // count too: "aa" is found twice in "aaa".
  for (size_t at = haystack.find(needle); at != std::string::npos;
       at = haystack.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// korrin's lines that report holes, in order.
std::vector<std::string> hole_lines(const std::string& report) {
  std::vector<std::string> lines;
  std::istringstream in(report);
  for (std::string line; std::getline(in, line);) {
    // rfind with position 0 can match only at the start of the line, so a line that has the words
    // further in is not taken. getline has already dropped the line end, which lets these lines be
    // compared with the messages of the JSON records.
    if (line.rfind("WARNING: Hole in data (", 0) == 0) lines.push_back(line);
  }
  return lines;
}

struct no_page_case {
  const char* name;
  std::string path;  // a file written to the scratch folder when content is not empty
  bytes content;
};

TEST(HoleHold, InputWithNoPageShowsItsOneError) {
  const no_page_case cases[] = {
      {"built", "near-misses.webm", near_misses(400)},
      {"wav", data_path("not-ogg-wav.wav"), {}},
      {"mp3", data_path("not-ogg-mp3.mp3"), {}},
  };
  for (const no_page_case& c : cases) {
    SCOPED_TRACE(c.name);
    scratch_folder folder;
    // The built case is written to a scratch folder of its own; the corpus files have no content
    // here and are read where they lie.
    const std::string path = c.content.empty() ? c.path : folder.write(c.path, c.content);
    // korrin's report, the oracle of the text form, shows the holes.
    const run_result korrin = run_korrin({path});
    // Without many holes in korrin's own report the checks below would pass on an input that never
    // had any to hold back.
    ASSERT_GT(count_of(korrin.out, "WARNING: Hole in data ("), 30);
    const run_result text = run_check({"-f", "text", "-S", "info", path}, folder.path);
    EXPECT_EQ(text.out, korrin.out);

    const run_result jsonl = run_check({"-S", "info", path}, folder.path);
    EXPECT_EQ(jsonl.status, 2);
    std::vector<nlohmann::json> records;
    std::istringstream lines(jsonl.out);
    for (std::string line; std::getline(lines, line);)
      records.push_back(nlohmann::json::parse(line));
    // The size is asserted because the lines below index up to records[2]. The output is cut to
    // 2000 characters, since a failure here would likely print a finding for each hole.
    ASSERT_EQ(records.size(), 3u) << jsonl.out.substr(0, 2000);
    EXPECT_EQ(records[1]["code"], "file.no_ogg");
    // A const json does not insert a missing key on lookup, so the members read through end have
    // to be there.
    const nlohmann::json& end = records[2];
    EXPECT_EQ(end["type"], "end");
    EXPECT_EQ(end["verdict"], "errors");
    // The holes are left out of the totals as well as out of the findings: even with -S info the
    // end record counts the one error and no warning.
    EXPECT_EQ(end["warnings"], 0);
    EXPECT_EQ(end["errors"], 1);
    // The error covers every byte read.
    EXPECT_EQ(records[1]["offset"], 0);
    // The length is compared with the run's own byte count, so the same check serves all three
    // inputs whatever their size.
    EXPECT_EQ(records[1]["length"], end["bytes_read"]);

    const run_result gcc = run_check({"-f", "gcc", path}, folder.path);
    EXPECT_EQ(gcc.status, 2);
    // One line end in the whole output means one finding and no summary line; the next two checks
    // show that this line is the error.
    EXPECT_EQ(count_of(gcc.out, "\n"), 1);
    EXPECT_EQ(count_of(gcc.out, ": error: "), 1);
    EXPECT_EQ(count_of(gcc.out, "[file.no_ogg]"), 1);
    const run_result sarif = run_check({"-f", "sarif", path}, folder.path);
    EXPECT_EQ(sarif.status, 2);
    const nlohmann::json log = nlohmann::json::parse(sarif.out);
    const nlohmann::json& results = log["runs"][0]["results"];
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0]["ruleId"], "file.no_ogg");
  }
}

TEST(HoleHold, InputWithAPageKeepsEveryHole) {
  scratch_folder folder;
  // The holes lie on both sides of the page: 200 stretches come before it and must be let out once
  // it is found, and 20 come after it.
  const std::string path = folder.write(
      "behind.opus", concat({near_misses(200), opus_file({second_of_audio(48000, last_page_flag)}),
                             near_misses(20)}));
  const run_result korrin = run_korrin({path});
  const std::vector<std::string> expected = hole_lines(korrin.out);
  // With one hole for each stretch, a count above 200 needs holes from behind the page as well as
  // from before it.
  ASSERT_GT(expected.size(), 200u);
  // No -S is given, so the holes have to show at the default threshold.
  const run_result jsonl = run_check({path}, folder.path);
  std::vector<std::string> holes;
  std::istringstream lines(jsonl.out);
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json record = nlohmann::json::parse(line);
    // Records of other types and findings with other codes are passed over; the order of the holes
    // is kept, because the comparison below covers order as well as text.
    if (record["type"] == "finding" && record["code"] == "ogg.hole") {
      holes.push_back(record["message"]);
    }
  }
  EXPECT_EQ(holes, expected);
}

// The scan's holes, then the finding of a page or "no Ogg data", through
// the stage.
capture through_stage(int32_t holes, report_code last) {
  capture seen;
  // The sinks are chained by address: calls go into sink, through stage, on to captured and from
  // there into seen. All four have to live until the last report call.
  report_sink captured = capture_sink(&seen);
  hole_hold_stage stage;
  report_sink sink = hole_hold_sink(&stage, &captured);
  report_begin_file(&sink, "in", 1);
  // The holes are 10 bytes long and touch: offsets 0, 10, 20 and so on. A caller can therefore
  // tell from an offset which hole it is looking at.
  for (int32_t i = 0; i < holes; ++i) report_hole(&sink, int64_t{i} * 10, 10, 4500);
  finding found = make_finding(last);
  // Only file_no_ogg is sent as a finding without a page; any other code stands for an input in
  // which a page was found.
  found.has_page = last != report_code::file_no_ogg;
  report_finding(&sink, found, "last\n");
  // Only opened is set here, so a flawed value of 1 in the captured file has to come from what was
  // reported before the end.
  report_end_file(&sink, file_report{.opened = 1});
  return seen;
}

TEST(HoleHold, HoldsAtMostItsLimit) {
  struct limit_case {
    const char* name;
    int32_t holes;
    report_code last;
    size_t shown_holes;
    int32_t flawed;
  };
  // It has to be a constant expression: the braces below turn limit and limit + 1 into size_t, and
  // for a signed variable that would be a narrowing error.
  constexpr int32_t limit = static_cast<int32_t>(hole_hold_limit);
  // The cases stand on both sides of the limit. With no page, exactly limit holes are dropped, but
  // one more brings out all limit + 1, the earlier ones included. With a page, as many come out as
  // went in. The file counts as flawed even when its holes are dropped.
  const limit_case cases[] = {
      {"no page, limit", limit, report_code::file_no_ogg, 0, 1},
      {"no page, over the limit", limit + 1, report_code::file_no_ogg, limit + 1, 1},
      {"page, limit", limit, report_code::stream_start, limit, 1},
      {"page, over the limit", limit + 1, report_code::stream_start, limit + 1, 1},
      {"page, no hole", 0, report_code::stream_start, 0, 0},
  };
  for (const limit_case& c : cases) {
    SCOPED_TRACE(c.name);
    const capture seen = through_stage(c.holes, c.last);
    // The last finding comes through in every case, hence the one added. The assertion also guards
    // the indexing below.
    ASSERT_EQ(seen.findings.size(), c.shown_holes + 1);
    for (size_t i = 0; i < c.shown_holes; ++i) {
      EXPECT_EQ(seen.findings[i].code, "ogg.hole");
      // The offset of each hole proves that none was lost, doubled or moved while it was held.
      EXPECT_EQ(seen.findings[i].offset, static_cast<int64_t>(i) * 10);
    }
    // The addresses are compared, so the finding must point at the very entry that code_entry
    // returns.
    EXPECT_EQ(seen.findings.back().entry, &code_entry(c.last));
    ASSERT_EQ(seen.files.size(), 1u);
    EXPECT_EQ(seen.files[0].flawed, c.flawed);
  }
}

}  // namespace
}  // namespace korrin::testing
