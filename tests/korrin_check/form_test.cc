// The output-form table end to end: a form that exists only here, added
// by one entry to a list of its own beside korrin-check's, is chosen by -f,
// named by the help and the bad-value message, and writes a whole run
// through every function of its table, with a state of its own for the run
// and for each input, the same for every number of jobs.
#include "korrin_check/form.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "korrin_check/input.h"
#include "korrin_check/options.h"
#include "korrin_check/runner.h"
#include "report/values.h"

namespace korrin {
namespace {

// The test's form: a line for each call, numbered per input and per run.
struct tally_run {
  // Incremented before it is printed, so parts count from 1, and by the end of the run it holds
  // the total that the closing line reports.
  int32_t parts = 0;
};

struct tally_input {
  // Belongs to one input, so the numbers start again at 1 in each part of the expected output.
  int32_t records = 0;
};

// Appends to the input's own result rather than to the run's stream. The text reaches the output
// only when write_part is handed it as a part, which keeps lines of inputs scanned at the same
// time from mixing.
void add_line(form_input* input, const std::string& line) {
  tally_input* state = form_state_of<tally_input>(&input->state);
  input->result->output += std::to_string(++state->records) + " " + line + "\n";
}

// None of the functions captures anything, so whatever they remember between calls has to sit in
// the state of the run or of the input they are given. The run functions print to run->out, while
// the input functions go through add_line.
const output_form tally_form = {
    .name = "tally",
    .default_threshold = severity_info,
    .begin_run = [](form_run* run) { std::fputs("run\n", run->out); },
    .end_run =
        [](form_run* run, int32_t status) {
          std::fprintf(run->out, "end of run: %d parts, status %d\n",
                       form_state_of<tally_run>(&run->state)->parts, static_cast<int>(status));
        },
    .write_part =
        [](form_run* run, std::string_view part) {
          // The count is raised without a lock, so calls for one run must come one at a time.
          const int32_t number = ++form_state_of<tally_run>(&run->state)->parts;
          // A string_view need not end in a NUL, hence the explicit length. The part brings its
          // own line ends, so none is added after it.
          std::fprintf(run->out, "part %d:\n%.*s", static_cast<int>(number),
                       static_cast<int>(part.size()), part.data());
        },
    .begin_file =
        [](form_input* input, const char* name, int32_t opened) {
          add_line(input, std::string("file ") + name + (opened ? "" : " unopened"));
        },
    .on_finding =
        [](form_input* input, const finding& found) {
          add_line(input, std::string("finding ") + found.code->name);
        },
    .end_stream =
        [](form_input* input, const stream_report& stream) {
          add_line(input, "stream " + std::to_string(stream.stream_number));
        },
    .end_file =
        [](form_input* input, const file_report& file) {
          std::string line = "end " + std::to_string(file.bytes_read) + " bytes";
          // Names only, without values. The expected text lists the same three chain_ names for
          // the unopened input too, so an empty report still has to carry its fields.
          for (int32_t i = 0; i < file.field_count; ++i)
            line += std::string(" ") + file.fields[i].name;
          add_line(input, line);
        },
};

// korrin-check's forms and the test's, in that order.
std::vector<const output_form*> with_tally() {
  std::vector<const output_form*> forms(every_form().begin(), every_form().end());
  forms.push_back(&tally_form);
  return forms;
}

struct parsed {
  int32_t result = 0;
  check_settings settings;
  std::string out;
  std::string err;
};

// Takes the words by value because argv needs writable characters. The program name goes in before
// any pointer is taken, since inserting may move the strings and leave earlier pointers dangling.
parsed parse(std::vector<std::string> words, form_list forms) {
  words.insert(words.begin(), "korrin-check");
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  parsed p;
  char* out_at = nullptr;
  char* err_at = nullptr;
  size_t out_size = 0;
  size_t err_size = 0;
  std::FILE* out = open_memstream(&out_at, &out_size);
  std::FILE* err = open_memstream(&err_at, &err_size);
  // The count comes from words, not argv, so the closing null pointer is left out: {"-f", "tally",
  // "in.opus"} gives 4.
  p.result = parse_check_options(static_cast<int>(words.size()), argv.data(), &p.settings, out, err,
                                 forms);
  // A memory stream's pointer and size are dependable only after a flush or close, so both are
  // closed before the text is copied. The buffers then belong to the caller, who frees them.
  std::fclose(out);
  std::fclose(err);
  p.out.assign(out_at, out_size);
  p.err.assign(err_at, err_size);
  std::free(out_at);
  std::free(err_at);
  return p;
}

// The line of the help that names the forms.
std::string format_line(const std::string& help) {
  const size_t at = help.find("  -f, --format=FORMAT");
  // Ends before the newline, so the expected strings have none. Help without the option gives an
  // empty string, which fails the comparison instead of making substr throw.
  return at == std::string::npos ? "" : help.substr(at, help.find('\n', at) - at);
}

// Compares pointers, so a lookup must return the list's own entry, not an equal copy. The default
// is whichever form stands first, so reordering the list changes it.
TEST(OutputForm, EachFormOfTheListIsFoundByItsName) {
  ASSERT_FALSE(every_form().empty());
  EXPECT_EQ(default_form(), every_form()[0]);
  EXPECT_EQ(check_settings{}.form, default_form());
  for (const output_form* form : every_form()) {
    SCOPED_TRACE(form->name);
    EXPECT_EQ(find_form(every_form(), form->name), form);
  }
  EXPECT_EQ(find_form(every_form(), "xml"), nullptr);
  EXPECT_EQ(find_form(every_form(), ""), nullptr);
}

TEST(OutputForm, OptionsHelpAndMessagesReadTheList) {
  const std::vector<const output_form*> forms = with_tally();
  EXPECT_EQ(format_line(parse({"--help"}, every_form()).out),
            "  -f, --format=FORMAT    jsonl (default), gcc, sarif, github, gitlab, junit, csv, "
            "html or text");
  // One more entry moves the "or": "html or text" becomes "html, text or tally".
  EXPECT_EQ(format_line(parse({"--help"}, forms).out),
            "  -f, --format=FORMAT    jsonl (default), gcc, sarif, github, gitlab, junit, csv, "
            "html, text or "
            "tally");
  const parsed chosen = parse({"-f", "tally", "in.opus"}, forms);
  EXPECT_EQ(chosen.result, 0);
  EXPECT_EQ(chosen.settings.form, &tally_form);
  EXPECT_EQ(chosen.settings.form_given, 1);
  EXPECT_EQ(chosen.settings.threshold, severity_info);  // the form's own default
  // A threshold given with -S wins over the form's default, here error over info.
  EXPECT_EQ(parse({"-f", "tally", "-S", "error", "in.opus"}, forms).settings.threshold,
            severity_error);
  // The same words that succeeded above fail with korrin-check's own list, which shows that the
  // lookup uses the list passed in.
  const parsed unknown = parse({"-f", "tally", "in.opus"}, every_form());
  EXPECT_EQ(unknown.result, -1);
  EXPECT_EQ(unknown.err,
            "korrin-check: bad value 'tally' for option '--format' "
            "(jsonl, gcc, sarif, github, gitlab, junit, csv, html or text)\n");
  EXPECT_EQ(parse({"-f", "xml", "in.opus"}, forms).err,
            "korrin-check: bad value 'xml' for option '--format' "
            "(jsonl, gcc, sarif, github, gitlab, junit, csv, html, text or tally)\n");
  const parsed plain = parse({"in.opus"}, forms);
  EXPECT_EQ(plain.settings.form, every_form()[0]);
  EXPECT_EQ(plain.settings.form_given, 0);
  // The second argument decides whether the first name is marked as the default. A single form
  // needs no "or", and two are joined by it without a comma.
  EXPECT_EQ(form_choices(form_list(forms).first(1), 1), "jsonl (default)");
  EXPECT_EQ(form_choices(form_list(forms).first(2), 0), "jsonl or gcc");
}

// Input "0" opens and has a stream with a finding; "1" does not open.
void scripted_scan(const char* path, report_sink* sink) {
  if (path[0] == '1') {
    report_begin_file(sink, path, 0);
    finding open_error = make_finding(report_code::file_open);
    report_finding(sink, open_error, "Error opening input file \"%s\"\n", path);
    // A default report has zero bytes read, which gives the line "3 end 0 bytes" after the file
    // and finding lines.
    report_end_file(sink, file_report{});
    return;
  }
  // The calls run from file to finding to stream to end of file, and the tally numbers them 1 to 4
  // in that order.
  report_begin_file(sink, path, 1);
  finding hole = make_finding(report_code::ogg_hole);
  hole.offset = 4;
  report_finding(sink, hole, "WARNING: Hole in data\n");
  stream_report stream;
  stream.stream_number = 1;
  stream.type = "opus";
  report_end_stream(sink, stream);
  file_report file;
  file.opened = 1;
  file.bytes_read = 99;
  report_end_file(sink, file);
}

TEST(OutputForm, ATestFormWritesARunThroughItsTable) {
  const check_scanner scanner{scripted_scan};
  // Inputs "0", "1" and "0" give parts of 4, 3 and 4 lines. The repeated name is scanned and
  // written again as part 3, and the one unopened input sets the status of the whole run.
  const std::string expected =
      "run\n"
      "part 1:\n"
      "1 file 0\n"
      "2 finding ogg.hole\n"
      "3 stream 1\n"
      "4 end 99 bytes chain_links chain_playback_samples chain_playback_seconds\n"
      "part 2:\n"
      "1 file 1 unopened\n"
      "2 finding file.open\n"
      "3 end 0 bytes chain_links chain_playback_samples chain_playback_seconds\n"
      "part 3:\n"
      "1 file 0\n"
      "2 finding ogg.hole\n"
      "3 stream 1\n"
      "4 end 99 bytes chain_links chain_playback_samples chain_playback_seconds\n"
      "end of run: 3 parts, status 3\n";
  // With 4 jobs for 3 inputs the scans may finish in any order, yet the parts must still appear in
  // input order.
  for (const int32_t jobs : {1, 4}) {
    SCOPED_TRACE(jobs);
    check_settings settings;
    settings.form = &tally_form;
    // No options are parsed here, so the form's default threshold has to be copied into the
    // settings by hand.
    settings.threshold = tally_form.default_threshold;
    settings.jobs = jobs;
    char* at = nullptr;
    size_t size = 0;
    std::FILE* out = open_memstream(&at, &size);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(run_checks(settings, scanner, {"0", "1", "0"}, out), exit_unreadable);
    std::fclose(out);
    EXPECT_EQ(std::string(at, size), expected);
    std::free(at);
  }
}

}  // namespace
}  // namespace korrin
