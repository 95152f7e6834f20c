// Memory that runs out, made to run out where the test says: a form of the
// test's own that throws std::bad_alloc halfway through a record, findings
// that the scan marks as shortages, and texts cut short. Each record is
// written whole or not at all, a shortage is told as file.out_of_memory with
// the unreadable verdict and exit status 3, never as a fault of the file,
// and a text cut short says so in every form that writes data.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "korrin_check/code_pages.h"
#include "korrin_check/codes.h"
#include "korrin_check/input.h"
#include "korrin_check/runner.h"
#include "report/values.h"
#include "robustness/report_vocabulary.h"

namespace korrin {
namespace {

std::function<void(report_sink*)> script;

const char* scanned_path = nullptr;

void scripted_scan(const char* path, report_sink* sink) {
  scanned_path = path;
  script(sink);
}

constexpr check_scanner scripted{scripted_scan};

// A stream's findings around one that memory ran out for: a warning before
// it, the shortage, a warning after it (which may be about what memory could
// not hold), and the stream's end.
void shortage_between_warnings(report_sink* sink, const finding& shortage) {
  report_begin_file(sink, "in.opus", 1);
  finding before = make_finding(report_code::ogg_sequence_gap);
  before.offset = 100;
  report_finding(sink, before, "WARNING: before\n");
  report_finding(sink, shortage, "WARNING: Illegal UTF-8 sequence in comment %d (stream %d): %s\n",
                 1, 1, "(out of memory)");
  finding after = make_finding(report_code::opus_summary_empty);
  after.stream_number = 1;
  report_finding(sink, after, "\tWARNING: stream %d is empty\n", 1);
  stream_report stream;
  stream.stream_number = 1;
  stream.type = "opus";
  report_end_stream(sink, stream);
  file_report file;
  file.opened = 1;
  file.bytes_read = 500;
  report_end_file(sink, file);
}

struct form_run_result {
  std::string out;
  int32_t status = -1;
};

form_run_result run_form(const output_form* form, int32_t threshold = severity_info) {
  check_settings settings;
  settings.form = form;
  settings.threshold = threshold;
  char* at = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&at, &size);
  form_run_result result;
  result.status = run_checks(settings, scripted, {"in.opus", "next.opus"}, out);
  std::fclose(out);
  result.out.assign(at, size);
  std::free(at);
  return result;
}

const output_form* form_named(const char* name) { return find_form(every_form(), name); }

std::vector<nlohmann::json> json_lines(const std::string& text) {
  std::vector<nlohmann::json> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

// The test's form: a line per record, written in two appends; the record
// whose number is fail_at throws after the first.
int32_t fail_at = 0;
int32_t records = 0;

void write_line(form_input* input, const std::string& line) {
  input->result->output += line.substr(0, 3);
  if (++records == fail_at) throw std::bad_alloc();
  input->result->output += line.substr(3) + "\n";
}

const output_form failing_form = {
    .name = "failing",
    .default_threshold = severity_info,
    .begin_file = [](form_input* input, const char* name,
                     int32_t) { write_line(input, std::string("file ") + name); },
    .on_finding =
        [](form_input* input, const finding& found) {
          write_line(input, std::string("finding ") + found.code->name);
        },
    .end_stream = [](form_input* input, const stream_report&) { write_line(input, "stream"); },
    .end_file =
        [](form_input* input, const file_report&) {
          write_line(input,
                     std::string("end ") + (input->result->unreadable ? "unreadable" : "read"));
        },
};

void three_warnings(report_sink* sink) {
  report_begin_file(sink, scanned_path, 1);
  for (int i = 0; i < 3; ++i) {
    finding gap = make_finding(report_code::ogg_sequence_gap);
    report_finding(sink, gap, "WARNING: gap %d\n", i);
  }
  file_report file;
  file.opened = 1;
  report_end_file(sink, file);
}

TEST(Shortage, RecordMemoryRanOutForIsDroppedWholeAndTheInputIsUnreadable) {
  script = three_warnings;
  struct expected_case {
    int32_t fail_at;  // the record of the run (counted over both inputs) that runs out
    const char* out;
  };
  // Records of each input: its file, three findings, the shortage's finding
  // where one ran out, its end.
  const expected_case cases[] = {
      {0,
       "file in.opus\nfinding ogg.sequence_gap\nfinding ogg.sequence_gap\nfinding "
       "ogg.sequence_gap\nend read\nfile next.opus\nfinding ogg.sequence_gap\nfinding "
       "ogg.sequence_gap\nfinding ogg.sequence_gap\nend read\n"},
      // The second finding: it is dropped, the third is not let out, the
      // shortage is told at the end.
      {3,
       "file in.opus\nfinding ogg.sequence_gap\nfinding file.out_of_memory\nend "
       "unreadable\nfile next.opus\nfinding ogg.sequence_gap\nfinding "
       "ogg.sequence_gap\nfinding ogg.sequence_gap\nend read\n"},
      // The end record: the shortage is told, and the end tried again.
      {5,
       "file in.opus\nfinding ogg.sequence_gap\nfinding ogg.sequence_gap\nfinding "
       "ogg.sequence_gap\nfinding file.out_of_memory\nend unreadable\nfile next.opus\nfinding "
       "ogg.sequence_gap\nfinding ogg.sequence_gap\nfinding ogg.sequence_gap\nend read\n"},
  };
  for (const expected_case& c : cases) {
    SCOPED_TRACE(c.fail_at);
    fail_at = c.fail_at;
    records = 0;
    const form_run_result run = run_form(&failing_form);
    EXPECT_EQ(run.out, c.out);
    EXPECT_EQ(run.status, c.fail_at == 0 ? exit_warnings : exit_unreadable);
  }
  fail_at = 0;
}

TEST(Shortage, FindingMarkedOutOfMemoryIsToldAsTheShortage) {
  script = [](report_sink* sink) {
    finding comment = make_finding(report_code::opus_comment_utf8);
    comment.stream_number = 1;
    comment.out_of_memory = 1;
    shortage_between_warnings(sink, comment);
  };
  const form_run_result jsonl = run_form(form_named("jsonl"));
  EXPECT_EQ(jsonl.status, exit_unreadable);
  std::vector<std::string> seen;
  for (const nlohmann::json& record : json_lines(jsonl.out)) {
    if (record["path"] != "in.opus") continue;
    const std::string type = record["type"];
    seen.push_back(type == "finding" ? record["code"].get<std::string>()
                   : type == "end"   ? "end " + record["verdict"].get<std::string>()
                                     : type);
    if (record.value("code", "") == "file.out_of_memory") {
      EXPECT_EQ(record["message"],
                "ERROR: Out of memory while checking \"in.opus\"; its findings are incomplete.");
      // The message its code's page gives.
      EXPECT_TRUE(testing::matches_format(record["message"].get<std::string>() + "\n",
                                          find_code_page("file.out_of_memory")->check_message));
      EXPECT_EQ(record["severity"], "error");
      EXPECT_EQ(record["values"]["file"], "in.opus");
    }
  }
  const std::vector<std::string> expected = {"file", "ogg.sequence_gap", "stream",
                                             "file.out_of_memory", "end unreadable"};
  EXPECT_EQ(seen, expected);
  // The end counts only what is shown as found.
  const nlohmann::json end = json_lines(jsonl.out)[4];
  EXPECT_EQ(end["warnings"], 1);
  EXPECT_EQ(end["errors"], 1);

  const form_run_result gcc = run_form(form_named("gcc"));
  EXPECT_EQ(gcc.status, exit_unreadable);
  EXPECT_EQ(gcc.out.substr(0, gcc.out.find("next.opus")),
            "in.opus:100: warning: before [ogg.sequence_gap]\n"
            "in.opus: error: Out of memory while checking \"in.opus\"; its findings are "
            "incomplete. [file.out_of_memory]\n");

  // korrin's report is left as korrin writes it; the status tells the rest.
  const form_run_result text = run_form(form_named("text"));
  EXPECT_EQ(text.status, exit_unreadable);
  EXPECT_NE(text.out.find("WARNING: Illegal UTF-8 sequence in comment 1 (stream 1): (out of "
                          "memory)\n\tWARNING: stream 1 is empty\n"),
            std::string::npos);
  EXPECT_EQ(text.out.find("file.out_of_memory"), std::string::npos);
}

TEST(Shortage, ScansOwnErrorIsTheOneShortageShown) {
  script = [](report_sink* sink) {
    finding error = make_finding(report_code::file_out_of_memory);
    error.offset = 200;
    shortage_between_warnings(sink, error);
  };
  for (const char* form : {"jsonl", "gcc", "sarif"}) {
    SCOPED_TRACE(form);
    const form_run_result run = run_form(form_named(form));
    EXPECT_EQ(run.status, exit_unreadable);
    // The results of in.opus (in SARIF, after the rules, which name every code).
    const size_t results = std::string(form) == "sarif" ? run.out.find("\"results\"") : 0;
    const std::string in = run.out.substr(results, run.out.find("next.opus") - results);
    // Once, where the scan met it, and nothing of the file after it.
    EXPECT_EQ(in.find("file.out_of_memory"), in.rfind("file.out_of_memory"));
    EXPECT_NE(in.find("file.out_of_memory"), std::string::npos);
    EXPECT_EQ(in.find("opus.summary.empty"), std::string::npos);
    EXPECT_EQ(in.find("Out of memory while checking"), std::string::npos);
  }
}

TEST(Shortage, TextCutShortIsMarkedInEveryDataForm) {
  script = [](report_sink* sink) {
    report_begin_file(sink, "in.opus", 1);
    finding cut = make_finding(report_code::opus_comment);
    cut.offset = 7;
    cut.text_cut = 1;
    const char start[] = "\tTITLE=abc";
    cut.text = text_span{reinterpret_cast<const unsigned char*>(start), sizeof start - 1};
    report_pass_finding(sink, cut);
    finding whole = make_finding(report_code::opus_vendor);
    report_finding(sink, whole, "Encoded with x\n");
    file_report file;
    file.opened = 1;
    report_end_file(sink, file);
  };
  const std::vector<nlohmann::json> jsonl = json_lines(run_form(form_named("jsonl")).out);
  ASSERT_GE(jsonl.size(), 3u);
  EXPECT_EQ(jsonl[1]["message"], "\tTITLE=abc");
  EXPECT_EQ(jsonl[1]["truncated"], true);
  EXPECT_FALSE(jsonl[2].contains("truncated"));

  const std::string gcc = run_form(form_named("gcc")).out;
  EXPECT_NE(gcc.find("in.opus:7: note: TITLE=abc [truncated] [opus.comment]\n"), std::string::npos);
  EXPECT_NE(gcc.find("note: Encoded with x [opus.vendor]\n"), std::string::npos);

  const nlohmann::json sarif = nlohmann::json::parse(run_form(form_named("sarif")).out);
  const nlohmann::json& results = sarif["runs"][0]["results"];
  ASSERT_EQ(results.size(), 4u);  // two for each input
  EXPECT_EQ(results[0]["message"]["text"], "\tTITLE=abc [truncated]");
  EXPECT_EQ(results[0]["properties"]["truncated"], true);
  EXPECT_FALSE(results[1].contains("properties"));
}

}  // namespace
}  // namespace korrin
