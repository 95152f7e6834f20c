// The formats and the selection on hand-built findings: a scanner that
// plays a fixed script of sink calls stands in for korrin's scan.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "korrin_check/code_pages.h"
#include "korrin_check/codes.h"
#include "korrin_check/input.h"
#include "korrin_check/runner.h"
#include "report/values.h"
#include "scan/scan_file.h"

namespace korrin {
namespace {

// Feeds made-up scan reports through check_input and run_checks and compares what the output forms
// write. A test puts a function in script, the scanner hands it the sink, and the sink calls it
// makes come back as JSON Lines, compiler-style lines, SARIF or plain text. script is shared by
// the tests, so one that scans through scripted must set it before its run. Later tests cover
// output too large for one piece, the order of inputs under several jobs, and the limit on SARIF
// results.
std::function<void(report_sink*)> script;

void scripted_scan(const char* path, report_sink* sink) {
  (void)path;
  script(sink);
}

// Plays the same script for an input handed over as an open file, which it neither reads nor
// closes.
void scripted_open(std::FILE* file, const char* name, report_sink* sink) {
  (void)file;
  (void)name;
  script(sink);
}

constexpr check_scanner scripted{scripted_scan, scripted_open};

// A damaged page: a warning with a page, a stream and values of each kind.
void damaged_page(report_sink* sink) {
  // The output names the path given to the run and not this one: run_format's records say dir/in
  // "x".opus. The last argument is 1 here and 0 in the script of a file that never opens.
  report_begin_file(sink, "in.opus", 1);
  // A hole as the scan reports it (the forms may hold holes back and
  // report them again the same way).
  report_hole(sink, 10, 25, 4500);
  finding info;
  info.code = &code_entry(report_code::stream_start);
  info.offset = 35;
  info.stream_number = 1;
  // Serial and sequence must come out unsigned and the granule signed: in JSON Lines these three
  // read 4294967295, 4294967294 and -1.
  info.serial = 0xFFFFFFFF;
  info.has_page = 1;
  info.sequence = -2;  // 0xFFFFFFFE as stored
  info.granule = -1;
  report_finding(sink, info, "New logical stream (#%d)\n", 1);
  finding comment;
  comment.code = &code_entry(report_code::opus_comment_utf8);
  comment.offset = 35;
  comment.stream_number = 1;
  comment.serial = 7;
  // 0xC3 opens a two-byte UTF-8 sequence that 0x28 cannot continue, so the text is not valid
  // UTF-8. JSON Lines shows a replacement character there and adds the exact bytes as comment_hex,
  // 413dc328092201. The tab, the quote and 0x01 each need a JSON escape.
  const unsigned char bad[] = {'A', '=', 0xC3, 0x28, '\t', '"', 0x01};
  // The second span stops after "A=", which is valid UTF-8, so its entry in texts_hex is null
  // while the first one has its hex.
  const text_span texts[] = {{bad, 7}, {bad, 2}};
  const int64_t numbers[] = {3, -4};
  // JSON has no infinity, so that value is written as null. The value named stream stays inside
  // values and so does not clash with the finding's own stream member.
  const report_value comment_values[] = {
      text_value("comment", bad, 7),      real_value("ratio", 0.1),
      real_value("infinite", 1.0 / 0.0),  integer_list_value("list", numbers, 2),
      text_list_value("texts", texts, 2), integer_value("stream", 1),
  };
  // The finding only points at the local arrays, so they must live until report_finding returns,
  // and the count must match the six entries above.
  comment.values = comment_values;
  comment.value_count = 6;
  report_finding(sink, comment, "WARNING: two\nlines %s\n", "\x01");
  // This finding is given no offset, so JSON Lines writes null, the gcc form leaves the number out
  // after the path, and SARIF has a region without byteOffset.
  finding error;
  error.code = &code_entry(report_code::opus_summary_holes);
  error.stream_number = 1;
  error.serial = 7;
  report_finding(sink, error, "\tERROR: stream %d has interior holes\n", 1);
  stream_report stream;
  stream.stream_number = 1;
  stream.serial = 7;
  stream.type = "opus";
  stream.offset = 35;
  // The stream record already has an offset of its own, 35, so this field of the same name is
  // written as field_offset with 99 and does not replace it.
  const report_value fields[] = {integer_value("pre_skip", 312), integer_value("offset", 99)};
  stream.fields = fields;
  stream.field_count = 2;
  report_end_stream(sink, stream);
  file_report file;
  file.bytes_read = 1234;
  file.opened = 1;
  report_end_file(sink, file);
}

const output_form* form_named(const char* name) { return find_form(every_form(), name); }

// Runs damaged_page through one form and returns the text written. status may be null when only
// the text matters.
std::string run_format(const char* form, int32_t threshold, const code_selection& selection = {},
                       int32_t* status = nullptr) {
  check_settings settings;
  settings.form = form_named(form);
  settings.threshold = threshold;
  settings.selection = selection;
  script = damaged_page;
  char* at = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&at, &size);
  // The space and the quotes in the path test its escaping: JSON writes \" for a quote, and the
  // SARIF uri writes %20 and %22.
  const int32_t result = run_checks(settings, scripted, {"dir/in \"x\".opus"}, out);
  // The buffer and its size are sure to be current only after a flush or close, so the stream is
  // closed before the text is copied and the buffer freed.
  std::fclose(out);
  std::string text(at, size);
  std::free(at);
  if (status != nullptr) *status = result;
  return text;
}

TEST(CheckOutput, JsonLinesRecords) {
  int32_t status = -1;
  // Between the file record and the end record, the findings and the stream come in the order of
  // the sink calls. The end record counts one info, two warnings and one error, and the error
  // decides both verdict and status.
  EXPECT_EQ(
      run_format("jsonl", severity_info, {}, &status),
      R"j({"type":"file","path":"dir/in \"x\".opus","size":null})j"
      "\n"
      R"j({"type":"finding","path":"dir/in \"x\".opus","code":"ogg.hole","severity":"warning","origin":"report","message":"WARNING: Hole in data (25 bytes) found at approximate offset 4500 bytes. Corrupted Ogg.","offset":10,"length":25,"values":{"bytes":25,"approximate_offset":4500}})j"
      "\n"
      R"j({"type":"finding","path":"dir/in \"x\".opus","code":"stream.start","severity":"info","origin":"report","message":"New logical stream (#1)","offset":35,"stream":1,"serial":4294967295,"sequence":4294967294,"granule":-1,"values":{}})j"
      "\n"
      R"j({"type":"finding","path":"dir/in \"x\".opus","code":"opus.comment.utf8","severity":"warning","origin":"report","message":"WARNING: two\nlines \u0001","offset":35,"stream":1,"serial":7,"values":{"comment":"A=�(\t\"\u0001","comment_hex":"413dc328092201","ratio":0.1,"infinite":null,"list":[3,-4],"texts":["A=�(\t\"\u0001","A="],"texts_hex":["413dc328092201",null],"stream":1}})j"
      "\n"
      R"j({"type":"finding","path":"dir/in \"x\".opus","code":"opus.summary.holes","severity":"error","origin":"report","message":"\tERROR: stream 1 has interior holes","offset":null,"stream":1,"serial":7,"values":{}})j"
      "\n"
      R"j({"type":"stream","path":"dir/in \"x\".opus","stream":1,"serial":7,"stream_type":"opus","offset":35,"pre_skip":312,"field_offset":99})j"
      "\n"
      R"j({"type":"end","path":"dir/in \"x\".opus","verdict":"errors","bytes_read":1234,"info":1,"warnings":2,"errors":1,"chain_links":1,"chain_playback_samples":0,"chain_playback_seconds":0})j"
      "\n");
  EXPECT_EQ(status, exit_errors);
}

TEST(CheckOutput, CompilerFormLines) {
  // The severity word after the place stands in for the WARNING: or ERROR: of the scan's message,
  // and the hole's approximate offset is left out because the line already starts with offset 10.
  // At this threshold the stream start is missing; at severity_info it appears as a note.
  EXPECT_EQ(run_format("gcc", severity_warning),
            "dir/in \"x\".opus:10: warning: Hole in data (25 bytes). Corrupted Ogg. [ogg.hole]\n"
            "dir/in \"x\".opus:35: warning: two lines \\x01 [opus.comment.utf8]\n"
            "dir/in \"x\".opus: error: stream 1 has interior holes [opus.summary.holes]\n");
  EXPECT_NE(run_format("gcc", severity_info)
                .find("dir/in \"x\".opus:35: note: New logical stream (#1) [stream.start]\n"),
            std::string::npos);
}

TEST(CheckOutput, SarifLogOfTheRun) {
  const std::string log = run_format("sarif", severity_warning);
  EXPECT_EQ(log.rfind("{\n  \"$schema\": \"https://json.schemastore.org/sarif-2.1.0.json\",\n"
                      "  \"version\": \"2.1.0\",\n",
                      0),
            0u);
  // Every rule is described, with its page as help, and its level.
  const nlohmann::json parsed = nlohmann::json::parse(log);
  // The place in this array is what a result's ruleIndex refers to, so the 4 here and the
  // ruleIndex of 4 expected below must change together if the order of the codes changes.
  const nlohmann::json& hole = parsed["runs"][0]["tool"]["driver"]["rules"][4];
  EXPECT_EQ(hole["id"], "ogg.hole");
  EXPECT_EQ(hole["shortDescription"]["text"], "bytes that belong to no valid page were skipped");
  EXPECT_EQ(hole["fullDescription"]["text"].get<std::string>().rfind("RFC 3533 section 6: ", 0),
            0u);
  const code_page& page = *find_code_page("ogg.hole");
  EXPECT_EQ(hole["help"]["text"], code_page_text(code_entry(report_code::ogg_hole), page));
  EXPECT_EQ(hole["help"]["markdown"], code_page_markdown(code_entry(report_code::ogg_hole), page));
  EXPECT_EQ(hole["defaultConfiguration"]["level"], "warning");
  EXPECT_EQ(hole["properties"]["origin"], "report");
  // The first result follows the array's opening without a comma; the
  // others are separated by one. Each is on line 1 (a media file has no
  // lines), at its bytes where it has an offset, and keyed by the input's
  // content (by its path here, where the scan had no file to read).
  EXPECT_NE(
      log.find("\"results\": [\n        {\"ruleId\":\"ogg.hole\",\"ruleIndex\":4,"
               "\"level\":\"warning\",\"message\":{\"text\":\"WARNING: Hole in data (25 "
               "bytes). Corrupted Ogg.\"},\"locations\":[{"
               "\"physicalLocation\":{\"artifactLocation\":{\"uri\":\"dir/in%20%22x%22.opus\"},"
               "\"region\":{\"startLine\":1,\"byteOffset\":10,\"byteLength\":25}}}],"
               "\"partialFingerprints\":{\"korrinFinding/v1\":"
               "\"9ec74689cbb64473e196847f20a4283166d6ab18384cb73ee8fd87f2a4226d07\"}},\n"),
      std::string::npos);
  // The last result: no comma follows it, its region has only the line since the finding has no
  // offset, and the message keeps its tab and its ERROR: prefix, unlike in the gcc form.
  EXPECT_NE(log.find("\"level\":\"error\",\"message\":{\"text\":\"\\tERROR: stream 1 has interior "
                     "holes\"},\"locations\":[{\"physicalLocation\":{\"artifactLocation\":{\"uri\":"
                     "\"dir/in%20%22x%22.opus\"},\"region\":{\"startLine\":1}}}],"
                     "\"partialFingerprints\":{\"korrinFinding/v1\":"
                     "\"c31722ee812f72459eee4276395d2516fa0204f1762dd1c6d96f3b3de7b5ab1f\"}}\n"
                     "      ],\n"),
            std::string::npos);
  // Findings set the exit code, 2 here because of the error, but the run still counts as executed
  // successfully.
  const std::string end =
      "\n      ],\n      \"invocations\": [{\"executionSuccessful\": true, \"exitCode\": 2}]\n"
      "    }\n  ]\n}\n";
  // A log shorter than the expected end would make the subtraction below wrap around, so the test
  // stops here first.
  ASSERT_GE(log.size(), end.size());
  EXPECT_EQ(log.substr(log.size() - end.size()), end);
}

TEST(CheckOutput, SelectionDecidesCountsThresholdOnlyOutput) {
  const struct {
    const char* name;
    // The first list includes and the second excludes; an empty include list takes every code.
    // Excluding opus.summary removes the only error, so errors falls from 1 to 0 and the verdict
    // and status fall to warnings.
    code_selection selection;
    // The threshold changes only which findings are written. With severity_error one finding is
    // printed, yet the end record still counts one info, two warnings and one error.
    int32_t threshold;
    const char* end;
    int32_t status;
    int32_t findings;
  } cases[] = {
      {"everything",
       {},
       severity_info,
       R"("verdict":"errors","bytes_read":1234,"info":1,"warnings":2,"errors":1,"chain_links":1,"chain_playback_samples":0,"chain_playback_seconds":0})",
       exit_errors,
       4},
      {"threshold error",
       {},
       severity_error,
       R"("verdict":"errors","bytes_read":1234,"info":1,"warnings":2,"errors":1,"chain_links":1,"chain_playback_samples":0,"chain_playback_seconds":0})",
       exit_errors,
       1},
      {"exclude the error",
       {{}, {"opus.summary"}},
       severity_warning,
       R"("verdict":"warnings","bytes_read":1234,"info":1,"warnings":2,"errors":0,"chain_links":1,"chain_playback_samples":0,"chain_playback_seconds":0})",
       exit_warnings,
       2},
      {"include one family",
       {{"ogg"}, {}},
       severity_info,
       R"("verdict":"warnings","bytes_read":1234,"info":0,"warnings":1,"errors":0,"chain_links":1,"chain_playback_samples":0,"chain_playback_seconds":0})",
       exit_warnings,
       1},
      {"include and exclude",
       {{"ogg", "stream"}, {"ogg.hole"}},
       severity_info,
       R"("verdict":"clean","bytes_read":1234,"info":1,"warnings":0,"errors":0,"chain_links":1,"chain_playback_samples":0,"chain_playback_seconds":0})",
       exit_clean,
       1},
      {"prefix at a dot only",
       {{"opus.comment"}, {}},
       severity_info,
       R"("verdict":"warnings","bytes_read":1234,"info":0,"warnings":1,"errors":0,"chain_links":1,"chain_playback_samples":0,"chain_playback_seconds":0})",
       exit_warnings,
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t status = -1;
    const std::string out = run_format("jsonl", c.threshold, c.selection, &status);
    EXPECT_NE(out.find(c.end), std::string::npos) << out;
    EXPECT_EQ(status, c.status);
    int32_t findings = 0;
    // Quotes inside a JSON string are escaped, so this text can match only a real type member and
    // not part of a message.
    for (size_t at = out.find("\"type\":\"finding\""); at != std::string::npos;
         at = out.find("\"type\":\"finding\"", at + 1)) {
      ++findings;
    }
    EXPECT_EQ(findings, c.findings);
    EXPECT_NE(out.find("\"type\":\"stream\""), std::string::npos);  // never filtered
  }
}

TEST(CheckOutput, PatternsSelectAtDots) {
  // The pattern comes first, then the code. A pattern must match the whole code or end at a dot:
  // opus.comment fails on opus.comment_header.invalid because an underscore follows it, while
  // opus. brings its own dot. The empty pattern selects nothing.
  EXPECT_TRUE(pattern_selects("opus.comment", "opus.comment"));
  EXPECT_TRUE(pattern_selects("opus.comment", "opus.comment.utf8"));
  EXPECT_FALSE(pattern_selects("opus.comment", "opus.comment_header.invalid"));
  EXPECT_FALSE(pattern_selects("opus.comm", "opus.comment"));
  EXPECT_TRUE(pattern_selects("opus.", "opus.comment"));
  EXPECT_FALSE(pattern_selects("", "opus.comment"));
}

TEST(CheckOutput, ScanThatNeverOpensIsUnreadable) {
  script = [](report_sink* sink) {
    report_begin_file(sink, "gone.opus", 0);
    finding open_error;
    open_error.code = &code_entry(report_code::file_open);
    report_finding(sink, open_error, "Error opening input file \"%s\": %s\n", "gone.opus", "No");
    // The default report leaves opened unset, unlike the scripts of readable files. That makes the
    // verdict unreadable, which takes precedence over the error that is counted.
    report_end_file(sink, file_report{});
  };
  // With no form chosen, the output is JSON Lines, as the expected text shows.
  check_settings settings;
  check_result result;
  check_input(settings, scripted, "gone.opus", &result);
  EXPECT_EQ(result.output,
            "{\"type\":\"file\",\"path\":\"gone.opus\",\"size\":null}\n"
            "{\"type\":\"finding\",\"path\":\"gone.opus\",\"code\":\"file.open\",\"severity\":"
            "\"error\",\"origin\":\"report\",\"message\":\"Error opening input file "
            "\\\"gone.opus\\\": No\",\"offset\":null,\"values\":{}}\n"
            "{\"type\":\"end\",\"path\":\"gone.opus\",\"verdict\":\"unreadable\",\"bytes_read\":0,"
            "\"info\":0,\"warnings\":0,\"errors\":1,\"chain_links\":0,"
            "\"chain_playback_samples\":0,\"chain_playback_seconds\":0}\n");
  EXPECT_EQ(check_result_status(result), exit_unreadable);
  settings.form = form_named("text");
  settings.threshold = severity_info;
  // The result from the first call is used again, so check_input must replace the old output and
  // not add to it. The text form writes the scan's message alone, with no records around it.
  check_input(settings, scripted, "gone.opus", &result);
  EXPECT_EQ(result.output, "Error opening input file \"gone.opus\": No\n");
}

}  // namespace
}  // namespace korrin

namespace korrin {
namespace {

// An input with thousands of findings, as a damaged file of many small
// pages draws: far more output than early_output_size.
void many_findings(report_sink* sink) {
  report_begin_file(sink, "many.opus", 1);
  for (int32_t i = 0; i < 6000; ++i) {
    finding f;
    f.code = &code_entry(report_code::opus_granule_behind);
    // Widened before the multiplication, as the granule is below. The 960 * i in the message stays
    // an int, as its %d requires, and reaches only 5,759,040.
    f.offset = 27 * int64_t{i};
    f.stream_number = 1;
    f.serial = 5;
    f.has_page = 1;
    f.sequence = i;
    f.granule = 960 * int64_t{i};
    report_finding(sink, f, "WARNING: Sample count behind granule (%d>%d) in stream 1\n", 960 * i,
                   i);
    // Six stream reports, at 0, 1000 and so on to 5000, fall between the findings, so the pieces
    // handed on must keep both kinds in their order.
    if (i % 1000 == 0) {
      stream_report stream;
      stream.stream_number = 1;
      stream.serial = 5;
      stream.type = "opus";
      report_end_stream(sink, stream);
    }
  }
  file_report file;
  file.opened = 1;
  file.bytes_read = 27 * 6000;
  report_end_file(sink, file);
}

// What the early output callback has received: the pieces joined together, the size of the largest
// one and the number of calls.
struct handed_on {
  std::string bytes;
  size_t largest = 0;
  int32_t calls = 0;
};

// Takes over one piece of output. context is the handed_on set in early_output. The size is noted
// before the clear, and the clear is needed so that the same bytes are not collected again with
// the next piece.
void collect(void* context, check_result* result) {
  handed_on* h = static_cast<handed_on*>(context);
  h->bytes += result->output;
  h->largest = std::max(h->largest, result->output.size());
  ++h->calls;
  result->output.clear();
}

// A large output is handed on in pieces of about early_output_size while the
// scan goes on, and the pieces and the rest make exactly the whole output.
TEST(CheckOutput, LargeOutputIsHandedOnWhileTheScanGoesOn) {
  script = many_findings;
  for (const char* form : {"jsonl", "gcc", "sarif", "text"}) {
    SCOPED_TRACE(form);
    check_settings settings;
    settings.form = form_named(form);
    settings.threshold = severity_info;
    check_result whole;
    check_input(settings, scripted, "many.opus", &whole);
    // Makes sure the output is several times the piece size, since otherwise the lower bound on
    // calls below would prove little.
    ASSERT_GT(whole.output.size(), 4 * early_output_size);
    handed_on h;
    const early_output early{collect, &h};
    check_result pieces;
    check_input(settings, scripted, "many.opus", &pieces, &early);
    EXPECT_GE(h.calls, 3);
    // A piece may pass early_output_size, but by less than 4096 bytes.
    EXPECT_LT(h.largest, early_output_size + 4096);
    // What was not handed on stays in pieces.output, so it is added after the collected bytes. No
    // byte may be lost, doubled or moved.
    EXPECT_EQ(h.bytes + pieces.output, whole.output);
    EXPECT_EQ(check_result_status(pieces), check_result_status(whole));
  }
}

// Inputs with large outputs come out the same, in order, whatever the
// number of jobs.
TEST(CheckOutput, LargeOutputsKeepTheirOrderForEveryJobCount) {
  script = many_findings;
  const std::vector<std::string> inputs(7, "many.opus");
  for (const char* form : {"jsonl", "sarif", "text"}) {
    SCOPED_TRACE(form);
    std::string outputs[2];
    // The run with one job is the reference that the run with four must match byte for byte.
    const int32_t jobs[2] = {1, 4};
    for (int k = 0; k < 2; ++k) {
      check_settings settings;
      settings.form = form_named(form);
      settings.threshold = severity_info;
      settings.jobs = jobs[k];
      char* at = nullptr;
      size_t size = 0;
      std::FILE* out = open_memstream(&at, &size);
      ASSERT_NE(out, nullptr);
      EXPECT_EQ(run_checks(settings, scripted, inputs, out), exit_warnings);
      std::fclose(out);
      outputs[k].assign(at, size);
      std::free(at);
    }
    EXPECT_GT(outputs[0].size(), 7 * 4 * early_output_size);
    // Comparing inside EXPECT_TRUE keeps a failure from printing both very large outputs.
    EXPECT_TRUE(outputs[0] == outputs[1]);
    if (std::string_view(form) == "sarif") {  // its pieces make one log
      const nlohmann::json log = nlohmann::json::parse(outputs[0]);
      // 25,000 of the 42,000 results, and the count of the rest.
      EXPECT_EQ(log["runs"][0]["results"].size(), 25000u);
      EXPECT_EQ(log["runs"][0]["properties"]["resultsLeftOut"], 7 * 6000 - 25000);
    }
  }
}

// Past 25,000 results a run writes none, and counts the rest by file in
// its properties, in the order of the run.
TEST(CheckOutput, SarifRunHoldsAtMost25000Results) {
  script = many_findings;  // 6000 results an input
  check_settings settings;
  settings.form = form_named("sarif");
  settings.jobs = 3;
  char* at = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&at, &size);
  ASSERT_NE(out, nullptr);
  const std::vector<std::string> inputs = {"a1.opus", "a2.opus", "a3.opus",
                                           "a4.opus", "a5.opus", "a6.opus"};
  EXPECT_EQ(run_checks(settings, scripted, inputs, out), exit_warnings);
  std::fclose(out);
  const nlohmann::json log = nlohmann::json::parse(std::string(at, size));
  std::free(at);
  const nlohmann::json& run = log["runs"][0];
  ASSERT_EQ(run["results"].size(), 25000u);
  // Four inputs give 24,000 results, so a5.opus fills the last 1,000 places. It leaves out 5,000
  // and a6.opus all of its 6,000, which makes the 11,000 below. The limit follows the order of the
  // inputs even with three jobs.
  EXPECT_EQ(run["results"][24999]["locations"][0]["physicalLocation"]["artifactLocation"]["uri"],
            "a5.opus");
  EXPECT_EQ(run["properties"]["resultLimit"], 25000);
  EXPECT_EQ(run["properties"]["resultsLeftOut"], 11000);
  EXPECT_EQ(run["properties"]["resultsLeftOutByFile"],
            nlohmann::json::parse(R"([{"uri":"a5.opus","results":5000},)"
                                  R"({"uri":"a6.opus","results":6000}])"));
  EXPECT_NE(run["properties"]["note"].get<std::string>().find("at most 25000 results"),
            std::string::npos);
  // Findings alone are a successful run.
  EXPECT_EQ(run["invocations"][0]["executionSuccessful"], true);
}

// What a run writes, through the form named.
std::string run_of(const char* form, int32_t jobs, const check_scanner& scanner,
                   const std::vector<std::string>& inputs, int32_t* status) {
  // The threshold stays at its default, which leaves info findings out: the damaged page gives
  // three findings here, not four. Unlike in run_format, status must not be null.
  check_settings settings;
  settings.form = form_named(form);
  settings.jobs = jobs;
  char* at = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&at, &size);
  *status = run_checks(settings, scanner, inputs, out);
  std::fclose(out);
  std::string text(at, size);
  std::free(at);
  return text;
}

// Inputs named "d..." hold the damaged page; the others are clean.
void damaged_or_clean(const char* path, report_sink* sink) {
  if (path[0] == 'd') {
    damaged_page(sink);
    return;
  }
  // A clean input reports no finding and no stream, so JSON Lines has just its file and end
  // records.
  report_begin_file(sink, path, 1);
  file_report file;
  file.opened = 1;
  report_end_file(sink, file);
}

// Every JSON form read back by a JSON parser: the records of JSON Lines,
// and one SARIF log over inputs with results and without, in any order of
// them and for every number of jobs.
TEST(CheckOutput, EveryJsonFormParses) {
  // Only the function that scans by path is given, so the inputs of this test must be ones scanned
  // by path.
  const check_scanner scanner{damaged_or_clean};
  const struct {
    const char* name;
    std::vector<std::string> inputs;
    size_t results;  // of SARIF: 3 for each damaged input
    // The six are the file record, three findings, the stream and the end. Two damaged and two
    // clean inputs make 2 * 6 + 2 * 2 = 16.
    size_t records;  // of JSON Lines: 6 for each damaged input, 2 for each clean one
  } cases[] = {
      {"first without results", {"clean", "d1", "clean", "d2"}, 6, 16},
      {"first with results", {"d1", "clean", "d2", "clean"}, 6, 16},
      {"none with results", {"clean", "clean"}, 0, 4},
      {"no input", {}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const int32_t jobs : {1, 4}) {
      SCOPED_TRACE(jobs);
      int32_t status = -1;
      // parse throws on malformed JSON, so a missing or extra comma between inputs with and
      // without results fails the test. With no input at all the log must still be complete.
      const nlohmann::json log =
          nlohmann::json::parse(run_of("sarif", jobs, scanner, c.inputs, &status));
      const nlohmann::json& run = log["runs"][0];
      // The rules list every code, whether or not a result refers to it.
      EXPECT_EQ(run["tool"]["driver"]["rules"].size(), all_codes.size());
      ASSERT_EQ(run["results"].size(), c.results);
      for (const nlohmann::json& result : run["results"]) {
        EXPECT_EQ(result["locations"][0]["physicalLocation"]["artifactLocation"]["uri"]
                      .get<std::string>()
                      .front(),
                  'd');
      }
      EXPECT_EQ(run["invocations"][0]["exitCode"], status);
      const std::string lines = run_of("jsonl", jobs, scanner, c.inputs, &status);
      size_t records = 0;
      // Each step goes to just after the next newline, so the loop relies on every record ending
      // in one, the last included.
      for (size_t at = 0; at < lines.size(); at = lines.find('\n', at) + 1) {
        const nlohmann::json record =
            nlohmann::json::parse(lines.substr(at, lines.find('\n', at) - at));
        EXPECT_TRUE(record.contains("type"));
        ++records;
      }
      EXPECT_EQ(records, c.records);
    }
  }
  // --list-codes -f jsonl: a record for every code, in order.
  char* at = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&at, &size);
  // The list of codes comes from the form itself, without a scan or settings.
  form_named("jsonl")->write_codes(out);
  std::fclose(out);
  const std::string codes(at, size);
  std::free(at);
  size_t index = 0;
  for (size_t from = 0; from < codes.size(); from = codes.find('\n', from) + 1, ++index) {
    // Guards the lookups in all_codes below. Together with the equality after the loop it holds
    // the list to exactly one record a code, in the same order.
    ASSERT_LT(index, all_codes.size());
    const nlohmann::json record =
        nlohmann::json::parse(codes.substr(from, codes.find('\n', from) - from));
    EXPECT_EQ(record["code"], all_codes[index]->name);
    EXPECT_EQ(record["origin"], origin_word(all_codes[index]->origin));
    // The rule member is present only for a code that has a rule; it is left out otherwise, not
    // written as null.
    EXPECT_EQ(record.contains("rule"), all_codes[index]->rule != nullptr);
  }
  EXPECT_EQ(index, all_codes.size());
}

}  // namespace
}  // namespace korrin
