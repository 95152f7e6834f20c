// The github form's folding: at most ten annotations of each kind, folds
// included, the most severe first, as many one by one as leave room for
// the folds; the same for every number of jobs. And a step summary that
// cannot be appended: one line on standard error, the rest as it stands.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "korrin_check/check_program.h"
#include "korrin_check/form.h"
#include "korrin_check/options.h"
#include "korrin_check/runner.h"
#include "report/values.h"

namespace korrin::testing {
namespace {

// Input "eN-x" has N errors at offsets 0 to N-1; "wN-x" as many warnings.
void counted_scan(const char* path, report_sink* sink) {
  report_begin_file(sink, path, 1);
  const int count = std::atoi(path + 1);
  for (int i = 0; i < count; ++i) {
    finding found =
        make_finding(path[0] == 'e' ? report_code::file_no_ogg : report_code::ogg_sequence_gap);
    found.offset = i;
    report_finding(sink, found, path[0] == 'e' ? "ERROR: broken %d\n" : "WARNING: odd %d\n", i);
  }
  file_report file;
  file.opened = 1;
  report_end_file(sink, file);
}

std::string github_run(const std::vector<std::string>& inputs, int32_t jobs) {
  unsetenv("GITHUB_STEP_SUMMARY");
  check_settings settings;
  settings.form = find_form(every_form(), "github");
  settings.threshold = settings.form->default_threshold;
  settings.jobs = jobs;
  char* at = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&at, &size);
  run_checks(settings, check_scanner{counted_scan}, inputs, out);
  std::fclose(out);
  std::string text(at, size);
  std::free(at);
  return text;
}

std::string error_line(const std::string& path, int i) {
  return "::error file=" + path + ",title=file.no_ogg::broken " + std::to_string(i) + " (offset " +
         std::to_string(i) + ")\n";
}

std::string fold(const char* kind, const std::string& path, int count) {
  return std::string("::") + kind + " file=" + path + ",title=korrin-check::and " +
         std::to_string(count) + (count == 1 ? " more finding" : " more findings") +
         " in this file; see the step summary\n";
}

std::string rest(const char* kind, int count, int files) {
  return std::string("::") + kind + " title=korrin-check::and " + std::to_string(count) +
         " more findings in " + std::to_string(files) +
         (files == 1 ? " more file" : " more files") + "; see the step summary\n";
}

TEST(GithubForm, FoldsWithinTenAnnotationsOfAKind) {
  struct fold_case {
    const char* name;
    std::vector<std::string> inputs;
    std::string expected;
  };
  std::vector<fold_case> cases;
  {
    fold_case c{"ten errors: no fold", {}, ""};
    for (int i = 0; i < 10; ++i) {
      c.inputs.push_back("e1-" + std::to_string(i));
      c.expected += error_line(c.inputs.back(), 0);
    }
    cases.push_back(c);
  }
  {
    // Nine one by one and a last fold: ten with a fold for the tenth file
    // and one for the rest would be eleven.
    fold_case c{"twenty files of one error", {}, ""};
    for (int i = 0; i < 20; ++i) c.inputs.push_back("e1-" + std::to_string(i));
    for (int i = 0; i < 9; ++i) c.expected += error_line(c.inputs[i], 0);
    c.expected += rest("error", 11, 11);
    cases.push_back(c);
  }
  {
    fold_case c{"one file of twenty errors", {"e20-a"}, ""};
    for (int i = 0; i < 9; ++i) c.expected += error_line("e20-a", i);
    c.expected += fold("error", "e20-a", 11);
    cases.push_back(c);
  }
  {
    fold_case c{"a hundred files of twenty errors", {}, ""};
    for (int i = 0; i < 100; ++i) c.inputs.push_back("e20-" + std::to_string(i));
    for (int i = 0; i < 8; ++i) c.expected += error_line("e20-0", i);
    c.expected += fold("error", "e20-0", 12) + rest("error", 1980, 99);
    cases.push_back(c);
  }
  {
    // Eleven errors in two files: five and four one by one, the second
    // file's last two folded.
    fold_case c{"five and six errors", {"e5-a", "e6-b"}, ""};
    for (int i = 0; i < 5; ++i) c.expected += error_line("e5-a", i);
    for (int i = 0; i < 4; ++i) c.expected += error_line("e6-b", i);
    c.expected += fold("error", "e6-b", 2);
    cases.push_back(c);
  }
  {
    // Warnings come first in the run, errors first in the output; each kind
    // has ten of its own.
    fold_case c{"warnings, then errors", {"w12-a", "e2-b"}, ""};
    c.expected = error_line("e2-b", 0) + error_line("e2-b", 1);
    for (int i = 0; i < 9; ++i) {
      c.expected += "::warning file=w12-a,title=ogg.sequence_gap::odd " + std::to_string(i) +
                    " (offset " + std::to_string(i) + ")\n";
    }
    c.expected += fold("warning", "w12-a", 3);
    cases.push_back(c);
  }
  for (const fold_case& c : cases) {
    for (const int32_t jobs : {1, 4}) {
      SCOPED_TRACE(std::string(c.name) + ", jobs " + std::to_string(jobs));
      EXPECT_EQ(github_run(c.inputs, jobs), c.expected);
    }
  }
}

TEST(GithubForm, ASummaryThatCannotBeAppendedIsOneLineOnStandardError) {
  const scratch_folder scratch;
  const std::string input = scratch.write("a.opus", not_ogg_file());
  const std::string summary = scratch.path + "/no-such-folder/summary.md";
  setenv("GITHUB_STEP_SUMMARY", summary.c_str(), 1);
  const run_result with = run_check({"-f", "github", "a.opus"}, scratch.path);
  unsetenv("GITHUB_STEP_SUMMARY");
  const run_result without = run_check({"-f", "github", "a.opus"}, scratch.path);
  EXPECT_EQ(with.err, "korrin-check: appending the step summary to '" + summary +
                          "' failed: No such file or directory\n");
  EXPECT_EQ(with.out, without.out);
  EXPECT_EQ(with.status, exit_errors);
  EXPECT_EQ(without.status, exit_errors);
}

}  // namespace
}  // namespace korrin::testing
