// Whole-program tests of how korrin-check takes and lists its inputs:
// --files-from (with -0), -l (--files-with-findings) read by xargs, and
// what a person sees on standard error: the summary, and on a terminal the
// progress line.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "korrin_check/check_program.h"
#include "support/output_run.h"

namespace korrin::testing {
namespace {

using namespace std::string_literals;

// A folder of one file of each outcome, and a tree of two.
struct listing_folder {
  listing_folder() {
    folder.write("clean.ogg", clean_flac_file());  // info only
    folder.write("warning.ogg", unended_flac_file());
    folder.write("error.bin", not_ogg_file());
    folder.write("tree/b.ogg", unended_flac_file());
    folder.write("tree/a/x.ogg", clean_flac_file());
  }
  scratch_folder folder;
};

TEST(FilesFromProgram, ListComesAfterThePathsAndIsWalkedAsThey) {
  listing_folder f;
  const std::string list = "error.bin\ntree\nmissing.ogg\n";
  f.folder.write("list.txt", bytes(list.begin(), list.end()));
  std::string nul_list = list;
  for (char& c : nul_list) c = c == '\n' ? '\0' : c;
  f.folder.write("list0", bytes(nul_list.begin(), nul_list.end()));
  for (const char* jobs : {"1", "8"}) {
    SCOPED_TRACE(jobs);
    const run_result named = run_check({"-j", jobs, "-r", "-S", "info", "-f", "gcc", "warning.ogg",
                                        "error.bin", "tree", "missing.ogg"},
                                       f.folder.path);
    ASSERT_EQ(named.status, 3);
    const run_result listed = run_check(
        {"-j", jobs, "-r", "-S", "info", "-f", "gcc", "warning.ogg", "--files-from", "list.txt"},
        f.folder.path);
    EXPECT_EQ(listed.out, named.out);
    EXPECT_EQ(listed.err, "");
    EXPECT_EQ(listed.status, 3);
    const run_result piped =
        run_check({"-j", jobs, "-r", "-S", "info", "-f", "gcc", "warning.ogg", "--files-from=-"},
                  f.folder.path, list);
    EXPECT_EQ(piped.out, named.out);
    EXPECT_EQ(piped.status, 3);
    const run_result nul = run_check(
        {"-j", jobs, "-r", "-S", "info", "-f", "gcc", "-0", "warning.ogg", "--files-from=list0"},
        f.folder.path);
    EXPECT_EQ(nul.out, named.out);
    EXPECT_EQ(nul.status, 3);
  }
  // No path on the command line: the list alone.
  const run_result alone = run_check({"-f", "gcc", "--files-from=-"}, f.folder.path, "error.bin");
  EXPECT_EQ(alone.out, run_check({"-f", "gcc", "error.bin"}, f.folder.path).out);
  EXPECT_EQ(alone.status, 2);
}

TEST(FilesFromProgram, ListThatCannotBeUsedSaysWhy) {
  listing_folder f;
  const struct {
    const char* label;
    std::vector<std::string> args;
    std::string input;
    int status;
    std::string err;
    bool some_output;
  } cases[] = {
      {"missing list",
       {"--files-from=absent.txt", "clean.ogg"},
       "",
       3,
       "korrin-check: cannot open the list 'absent.txt': No such file or directory\n",
       false},
      {"a directory",
       {"--files-from=tree", "clean.ogg"},
       "",
       3,
       "korrin-check: reading the list 'tree' failed: Is a directory\n",
       true},
      {"a NUL without -0",
       {"--files-from=-"},
       "clean.ogg\nwarning.ogg\0error.bin\0"s,
       4,
       "korrin-check: line 2 of the list on standard input holds a NUL byte; a list of names "
       "ending in NUL needs -0\n",
       true},
      {"an empty list",
       {"--files-from=-"},
       "\n\n",
       3,
       "korrin-check: no file to check in the paths given or in the list on standard input\n",
       false},
      {"standard input twice",
       {"--files-from=-", "-"},
       "",
       4,
       "korrin-check: standard input cannot be both the list of '--files-from=-' and an input\n",
       false},
      {"with --list-codes",
       {"--list-codes", "--files-from=-"},
       "",
       4,
       "korrin-check: option '--list-codes' takes no path (got '--files-from=-')\n",
       false},
      {"an empty name",
       {"--files-from="},
       "",
       4,
       "korrin-check: bad value '' for option '--files-from' (a file, or - for standard "
       "input)\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const run_result r = run_check(c.args, f.folder.path, c.input);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(!r.out.empty(), c.some_output) << r.out;
  }
  // The names before the NUL were checked: the clean file's records.
  const run_result r = run_check({"--files-from=-"}, f.folder.path, "clean.ogg\nx\0"s);
  EXPECT_NE(r.out.find("\"path\":\"clean.ogg\""), std::string::npos) << r.out;
}

TEST(FilesWithFindings, ListsThePathsAtTheThreshold) {
  listing_folder f;
  const std::vector<std::string> inputs = {"clean.ogg", "warning.ogg", "error.bin", "missing.ogg",
                                           "-"};
  const std::string stdin_file = "not Ogg either";
  const struct {
    const char* label;
    std::vector<std::string> options;
    std::string out;
  } cases[] = {
      {"warnings and errors", {"-l"}, "warning.ogg\nerror.bin\nmissing.ogg\n-\n"},
      {"long name, several jobs",
       {"--files-with-findings", "-j", "4"},
       "warning.ogg\nerror.bin\nmissing.ogg\n-\n"},
      {"errors", {"-l", "-S", "error"}, "error.bin\nmissing.ogg\n-\n"},
      {"info", {"-l", "-S", "info"}, "clean.ogg\nwarning.ogg\nerror.bin\nmissing.ogg\n-\n"},
      {"selected codes only", {"-l", "-i", "file.open"}, "missing.ogg\n"},
      {"NUL-terminated", {"-l", "-0"}, "warning.ogg\0error.bin\0missing.ogg\0-\0"s},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), inputs.begin(), inputs.end());
    const run_result r = run_check(args, f.folder.path, stdin_file);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 3);  // as without -l
  }
  const run_result bad = run_check({"-l", "-f", "jsonl", "clean.ogg"}, f.folder.path);
  EXPECT_EQ(bad.status, 4);
  EXPECT_EQ(bad.err,
            "korrin-check: option '--files-with-findings' writes paths, not "
            "'--format=jsonl'\n");
  EXPECT_EQ(run_check({"-l", "--list-codes"}, f.folder.path).status, 4);
}

// What xargs -d '\n' (and -0) makes of the list: one argument per input,
// and a name holding a line end is never split into two.
TEST(FilesWithFindings, XargsTakesEachPathWhole) {
  listing_folder f;
  f.folder.write("lib/two\nlines.ogg", unended_flac_file());
  f.folder.write("lib/sub/plain name.ogg", not_ogg_file());
  f.folder.write("lib/sub/quiet.ogg", clean_flac_file());
  const std::string check = KORRIN_CHECK_BINARY;
  const run_result lines = run_program(
      "/bin/sh", {"-c", "'" + check + "' -r -l lib | xargs -d '\\n' -n 1 printf '<%s>\\n'"},
      f.folder.path);
  EXPECT_EQ(lines.out, "<lib/sub/plain name.ogg>\n");
  EXPECT_EQ(lines.err,
            "korrin-check: not listed, as its name holds a line end (-0 lists it): "
            "lib/two\\x0Alines.ogg\n");
  const run_result nul = run_program(
      "/bin/sh", {"-c", "'" + check + "' -r -l -0 lib | xargs -0 -n 1 printf '<%s>\\n'"},
      f.folder.path);
  EXPECT_EQ(nul.out, "<lib/sub/plain name.ogg>\n<lib/two\nlines.ogg>\n");
  EXPECT_EQ(nul.err, "");
}

// "korrin-check: 4 inputs in 0.01 s: ..." with the time's figure left open.
std::regex summary_line(const std::string& counts) {
  return std::regex("korrin-check: " + counts.substr(0, counts.find(':')) +
                    " in [0-9]+\\.[0-9][0-9] s" + counts.substr(counts.find(':')) + "\n");
}

TEST(RunSummary, SummaryOnStandardErrorOnly) {
  listing_folder f;
  const std::vector<std::string> inputs = {"clean.ogg", "warning.ogg", "error.bin", "missing.ogg"};
  const run_result plain = run_check(inputs, f.folder.path);
  EXPECT_EQ(plain.err, "");  // not a terminal: no summary unless asked
  std::vector<std::string> args = {"--summary"};
  args.insert(args.end(), inputs.begin(), inputs.end());
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(jobs);
    std::vector<std::string> with_jobs = args;
    with_jobs.insert(with_jobs.begin(), {"-j", jobs});
    const run_result r = run_check(with_jobs, f.folder.path);
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(r.status, plain.status);
    EXPECT_TRUE(std::regex_match(
        r.err, summary_line("4 inputs: 1 clean, 1 with warnings, 1 with errors, 1 unreadable")))
        << r.err;
  }
  const run_result one = run_check({"--summary", "-l", "clean.ogg"}, f.folder.path);
  EXPECT_EQ(one.out, "");
  EXPECT_TRUE(std::regex_match(
      one.err, summary_line("1 input: 1 clean, 0 with warnings, 0 with errors, 0 unreadable")))
      << one.err;
}

// korrin-check with standard error a pseudo-terminal in raw mode (so the
// bytes read are those written), standard output a pipe, and standard input
// a pipe that the test writes to: feed() is called once the program is
// started, and the program's input ends when it returns.
template <typename Feed>
run_result run_check_on_error_terminal(const std::vector<std::string>& args, const std::string& cwd,
                                       Feed feed, std::string* seen) {
  int controller = -1;
  int terminal = -1;
  open_raw_terminal(&controller, &terminal);
  int in_pipe[2], out_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(terminal, 2);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], terminal, controller}) {
      close(fd);
    }
    exec_program(KORRIN_CHECK_BINARY, args);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(terminal);
  run_result result;
  std::thread out_reader([&] {
    char buf[4096];
    for (ssize_t n; (n = read(out_pipe[0], buf, sizeof buf)) > 0;) {
      result.out.append(buf, static_cast<size_t>(n));
    }
  });
  // What the terminal shows, read as it comes; feed waits on it.
  auto read_terminal_until = [&](const std::string& wanted) {
    char buf[4096];
    while (seen->find(wanted) == std::string::npos) {
      const ssize_t n = read(controller, buf, sizeof buf);
      if (n <= 0) return false;
      seen->append(buf, static_cast<size_t>(n));
    }
    return true;
  };
  feed(in_pipe[1], read_terminal_until);
  close(in_pipe[1]);
  read_terminal_until("\n");  // the summary's end: the last line written
  int status = 0;
  waitpid(pid, &status, 0);
  out_reader.join();
  close(out_pipe[0]);
  close(controller);
  result.err = *seen;
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

// On a terminal the summary comes without --summary, and a run that goes
// on for more than a second shows its progress: here a list whose writer
// waits until the progress line shows the first name checked.
TEST(RunSummary, TerminalShowsProgressThenClearsItForTheSummary) {
  listing_folder f;
  std::string seen;
  const run_result r = run_check_on_error_terminal(
      {"-j", "2", "--files-from=-"}, f.folder.path,
      [](int list, auto read_terminal_until) {
        const std::string first = "warning.ogg\n";
        ASSERT_EQ(write(list, first.data(), first.size()), static_cast<ssize_t>(first.size()));
        ASSERT_TRUE(read_terminal_until("korrin-check: 1 of 1 inputs checked"));
        const std::string rest = "clean.ogg\n";
        ASSERT_EQ(write(list, rest.data(), rest.size()), static_cast<ssize_t>(rest.size()));
        ASSERT_TRUE(read_terminal_until("korrin-check: 2 of 2 inputs checked"));
      },
      &seen);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, run_check({"warning.ogg", "clean.ogg"}, f.folder.path).out);
  // Each progress line is written over the one before, after a CR; the
  // last is blanked out, and the summary starts at the left margin.
  const std::string progress = "korrin-check: 2 of 2 inputs checked";
  const std::string cleared = "\r" + std::string(progress.size(), ' ') + "\r";
  const size_t clear_at = r.err.find(cleared);
  ASSERT_NE(clear_at, std::string::npos) << r.err;
  EXPECT_TRUE(std::regex_match(
      r.err.substr(clear_at + cleared.size()),
      summary_line("2 inputs: 1 clean, 1 with warnings, 0 with errors, 0 unreadable")))
      << r.err;
  for (const std::string& part : {r.err.substr(0, clear_at)}) {
    // Nothing but progress lines before the clearing.
    EXPECT_TRUE(
        std::regex_match(part, std::regex("(\rkorrin-check: [0-9]+ of [0-9]+ inputs checked *)+")))
        << part;
  }
  // A short run ends with the summary too (and shows no progress line,
  // unless this machine takes more than a second over one file).
  std::string quick;
  const run_result q = run_check_on_error_terminal(
      {"clean.ogg"}, f.folder.path, [](int, auto) {}, &quick);
  EXPECT_TRUE(std::regex_match(
      q.err, std::regex("(\r[^\n]*\r)?" +
                        std::string("korrin-check: 1 input in [0-9]+\\.[0-9][0-9] "
                                    "s: 1 clean, 0 with warnings, 0 with errors, 0 unreadable\n"))))
      << q.err;
}

}  // namespace
}  // namespace korrin::testing
