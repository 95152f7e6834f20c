// Whole-program tests of korrin-check: exit statuses, every kind of input,
// the order and sameness of output for any number of jobs, the text format
// against korrin, the code list, help and version, and GNU parallel.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "korrin_check/check_program.h"
#include "korrin_version.h"
#include "report/codes.h"

namespace korrin::testing {
namespace {

// Each test fills a scratch folder with small generated files, runs the built program with that
// folder as its working directory, and compares exit status, standard output and standard error
// with the expected text. Relative paths are used so that the paths in the output do not depend on
// where the folder lies. Tables of cases drive many of the tests, and several repeat each case for
// different -j values, because neither output nor status may depend on the number of workers.
// verdicts() boils JSON Lines down to one word per input, for tests that care about outcomes
// rather than whole records. The text format is not spelled out here but compared with what korrin
// itself prints.
std::string as_string(const bytes& b) { return std::string(b.begin(), b.end()); }

// The value of "verdict" in each end record, in order.
std::vector<std::string> verdicts(const std::string& jsonl) {
  std::vector<std::string> found;
  // Quotes inside a JSON string value are escaped, so this unescaped text matches only a real
  // field and not a path or message that quotes it. It also relies on the records being written
  // without spaces after the colons.
  const std::string key = "\"type\":\"end\"";
  for (size_t at = jsonl.find(key); at != std::string::npos; at = jsonl.find(key, at + 1)) {
    // 11 is the length of "verdict":" with its quotes and colon, so v is the first character of
    // the value; the value then runs to the next quote. The search starts at the type field, so
    // the verdict must come after the type in each end record.
    const size_t v = jsonl.find("\"verdict\":\"", at) + 11;
    found.push_back(jsonl.substr(v, jsonl.find('"', v) - v));
  }
  return found;
}

// One command line with the exit status and the verdicts it must give.
struct status_case {
  const char* name;
  std::vector<std::string> args;
  int status;
  // One per input, in the order the inputs are named or walked, not the order in which workers
  // finish.
  std::vector<std::string> verdicts;
};

// The status is that of the worst input wherever it stands in the list: 0 for clean, 1 for
// warnings, 2 for errors, 3 for unreadable.
TEST(CheckProgram, ExitStatusByWorstInput) {
  scratch_folder folder;
  folder.write("clean.ogg", clean_flac_file());
  folder.write("warning.ogg", unended_flac_file());
  folder.write("error.bin", not_ogg_file());
  folder.write("empty.opus", {});
  folder.write("tree/a.opus", clean_flac_file());
  // The last rows separate two kinds of filter. A code left out by -e or -i no longer counts, so
  // the verdict turns clean and the status 0, while -S only hides findings and the warning still
  // gives status 1. An unreadable input keeps status 3 even when its own code is excluded.
  const status_case cases[] = {
      {"clean file", {"clean.ogg"}, 0, {"clean"}},
      {"warning", {"warning.ogg"}, 1, {"warnings"}},
      {"error", {"error.bin"}, 2, {"errors"}},
      {"empty file", {"empty.opus"}, 2, {"errors"}},
      {"missing file", {"missing.opus"}, 3, {"unreadable"}},
      {"directory without -r", {"tree"}, 3, {"unreadable"}},
      {"directory with -r", {"-r", "tree"}, 0, {"clean"}},
      {"worst of several",
       {"clean.ogg", "warning.ogg", "error.bin"},
       2,
       {"clean", "warnings", "errors"}},
      {"unreadable whatever else",
       {"error.bin", "missing.opus", "clean.ogg"},
       3,
       {"errors", "unreadable", "clean"}},
      {"excluded warning", {"-e", "stream.eos_missing", "warning.ogg"}, 0, {"clean"}},
      {"excluded family", {"-e", "stream", "warning.ogg"}, 0, {"clean"}},
      {"included other code", {"-i", "ogg.hole", "warning.ogg"}, 0, {"clean"}},
      {"included family", {"-i", "stream", "warning.ogg"}, 1, {"warnings"}},
      {"excluded error", {"-e", "file.no_ogg,ogg.hole", "error.bin"}, 0, {"clean"}},
      {"threshold hides, status counts", {"-S", "error", "warning.ogg"}, 1, {"warnings"}},
      {"unreadable despite exclude", {"-e", "file", "missing.opus"}, 3, {"unreadable"}},
  };
  for (const status_case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* jobs : {"1", "4"}) {
      std::vector<std::string> args = {"-j", jobs};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const run_result r = run_check(args, folder.path);
      EXPECT_EQ(r.status, c.status);
      // An input that cannot be read is reported as records on standard output, so standard error
      // stays empty even for the rows with status 3.
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(verdicts(r.out), c.verdicts);
    }
  }
}

// Only a walk can yield no input: a path named, standard input among them,
// is always one, whatever --ext says.
TEST(CheckProgram, RunThatFindsNoFileSaysSoWithStatusThree) {
  scratch_folder folder;
  folder.write("clean.ogg", clean_flac_file());
  folder.write("tree/a.opus", clean_flac_file());
  // Two levels of folders and no file, so the walk has to go down before it can tell that there is
  // nothing to check.
  std::filesystem::create_directories(folder.path + "/empty/deeper");
  // The message shows the endings as the program understood them: "opsu,.OGG,oga" comes back as
  // ".opsu, .ogg or .oga", with the dot added and letters in lower case. The last three rows each
  // still have an input, so they get an ordinary status and no message.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string input;
    int status;
    const char* err;
    std::vector<std::string> verdicts;
  } cases[] = {
      {"empty folder",
       {"-r", "empty"},
       "",
       3,
       "korrin-check: no file to check in the directories given\n",
       {}},
      {"ending that matches nothing",
       {"-r", "--ext=opsu", "tree"},
       "",
       3,
       "korrin-check: no file ending in .opsu in the directories given\n",
       {}},
      {"endings that match nothing",
       {"-r", "--ext=opsu,.OGG,oga", "tree", "empty"},
       "",
       3,
       "korrin-check: no file ending in .opsu, .ogg or .oga in the directories given\n",
       {}},
      {"empty folder and a file", {"-r", "empty", "clean.ogg"}, "", 0, "", {"clean"}},
      {"named file of another ending", {"-r", "--ext=flac", "clean.ogg"}, "", 0, "", {"clean"}},
      {"standard input", {"-r", "--ext=flac", "-"}, "", 2, "", {"errors"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const char* jobs : {"1", "4"}) {
      std::vector<std::string> args = {"-j", jobs};
      args.insert(args.end(), c.args.begin(), c.args.end());
      const run_result r = run_check(args, folder.path, c.input);
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.err, c.err);
      EXPECT_EQ(verdicts(r.out), c.verdicts);
      if (c.verdicts.empty()) {
        // verdicts() is also empty for output without end records, so the output itself has to be
        // checked for being empty.
        EXPECT_EQ(r.out, "");
      }
    }
  }
  // The other forms say the same; SARIF still writes its whole log, with
  // the status.
  for (const char* form : {"gcc", "text", "sarif"}) {
    SCOPED_TRACE(form);
    const run_result r = run_check({"-f", form, "-r", "empty"}, folder.path);
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "korrin-check: no file to check in the directories given\n");
    if (std::string(form) == "sarif") {
      // The closing brace is part of the text sought, so 3 must be the whole number and the last
      // property of its object.
      EXPECT_NE(r.out.find("\"exitCode\": 3}"), std::string::npos) << r.out;
    } else {
      EXPECT_EQ(r.out, "");
    }
  }
}

// A directory named without -r is one finding that names -r, in every form
// but text, which stays korrin's report.
TEST(CheckProgram, DirectoryWithoutRecursiveSaysToUseIt) {
  scratch_folder folder;
  folder.write("tree/a.opus", clean_flac_file());
  // Compared byte for byte, so the order of the fields counts too. Size and offset are null and
  // bytes_read is 0, since nothing of the directory is read as a file, yet the input still gets
  // its file and end records.
  const struct {
    const char* form;
    const char* out;
  } cases[] = {
      {"jsonl",
       "{\"type\":\"file\",\"path\":\"tree\",\"size\":null}\n"
       "{\"type\":\"finding\",\"path\":\"tree\",\"code\":\"file.directory\",\"severity\":"
       "\"error\",\"origin\":\"extended\",\"message\":\"ERROR: \\\"tree\\\" is a directory; "
       "use -r to check the files in it.\",\"offset\":null,\"values\":{\"file\":\"tree\"}}\n"
       "{\"type\":\"end\",\"path\":\"tree\",\"verdict\":\"unreadable\",\"bytes_read\":0,"
       "\"info\":0,\"warnings\":0,\"errors\":1,\"chain_links\":0,\"chain_playback_samples\":0,"
       "\"chain_playback_seconds\":0}\n"},
      {"gcc",
       "tree: error: \"tree\" is a directory; use -r to check the files in it. "
       "[file.directory]\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.form);
    for (const char* jobs : {"1", "4"}) {
      const run_result r = run_check({"-j", jobs, "-f", c.form, "tree"}, folder.path);
      EXPECT_EQ(r.status, 3);
      EXPECT_EQ(r.err, "");
      EXPECT_EQ(r.out, c.out);
    }
  }
  const run_result text = run_check({"-f", "text", "tree"}, folder.path);
  // Run in the same folder with the same relative path, so that both programs print the same name.
  const run_result korrin = run_program(KORRIN_SCRIPT_BINARY, {"tree"}, folder.path);
  EXPECT_EQ(text.out, korrin.out);
  EXPECT_EQ(text.status, 3);
  // Makes sure the comparison above was not between two empty outputs, and shows that the text
  // form keeps the system's reason instead of the advice to use -r.
  EXPECT_NE(korrin.out.find("Is a directory"), std::string::npos) << korrin.out;
}

TEST(CheckProgram, BadUsageIsStatusFourWithOneLine) {
  // A group of short options is taken letter by letter: in "-rx" the -r is accepted and only -x is
  // named. A value must be good as a whole, so "2x" is refused rather than read as 2, and the
  // comma that ends "opus.comment," leaves an empty item, which spoils the list. Messages name the
  // long option even when the short one was given, except where an option is unknown or lacks its
  // value.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"--frobnicate", "a"}, "korrin-check: unknown option '--frobnicate'\n"},
      {{"--frobnicate=3", "a"}, "korrin-check: unknown option '--frobnicate'\n"},
      {{"-x", "a"}, "korrin-check: unknown option '-x'\n"},
      {{"-rx", "a"}, "korrin-check: unknown option '-x'\n"},
      {{"-f"}, "korrin-check: option '-f' needs a value\n"},
      {{"a", "--format"}, "korrin-check: option '--format' needs a value\n"},
      {{"-f", "xml", "a"},
       "korrin-check: bad value 'xml' for option '--format' "
       "(jsonl, gcc, sarif, github, gitlab, junit, csv, html or text)\n"},
      // Page records are JSON Lines records.
      {{"--pages", "-f", "gcc", "a"},
       "korrin-check: option '--pages' writes JSON Lines records, not '--format=gcc'\n"},
      {{"-f", "html", "--pages", "a"},
       "korrin-check: option '--pages' writes JSON Lines records, not '--format=html'\n"},
      {{"--pages", "-l", "a"},
       "korrin-check: option '--pages' writes JSON Lines records, not "
       "'--files-with-findings'\n"},
      {{"--jobs=0", "a"},
       "korrin-check: bad value '0' for option '--jobs' (a number from 1 to 1024)\n"},
      {{"-j", "2x", "a"},
       "korrin-check: bad value '2x' for option '--jobs' (a number from 1 to 1024)\n"},
      {{"-S", "fatal", "a"},
       "korrin-check: bad value 'fatal' for option '--severity' (info, warning or error)\n"},
      {{"-i", "ogg.holes", "a"},
       "korrin-check: no code matches 'ogg.holes' (option '--include'); see --list-codes\n"},
      {{"--exclude=opus.comment,", "a"},
       "korrin-check: bad value 'opus.comment,' for option '--exclude' (a list of codes)\n"},
      {{"--ext=", "a"},
       "korrin-check: bad value '' for option '--ext' (a list of file name endings)\n"},
      {{}, "korrin-check: no input path given; \"korrin-check --help\" for help\n"},
      {{"-r"}, "korrin-check: no input path given; \"korrin-check --help\" for help\n"},
      // The code list is written as a table or in JSON Lines, and alone.
      {{"--list-codes", "-f", "gcc"},
       "korrin-check: bad value 'gcc' for option '--format' with '--list-codes' (jsonl or "
       "text)\n"},
      {{"-f", "sarif", "--list-codes"},
       "korrin-check: bad value 'sarif' for option '--format' with '--list-codes' (jsonl or "
       "text)\n"},
      {{"--list-codes", "a.opus"},
       "korrin-check: option '--list-codes' takes no path (got 'a.opus')\n"},
      {{"-", "--list-codes", "-f", "jsonl"},
       "korrin-check: option '--list-codes' takes no path (got '-')\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // The paths in the table need not exist: bad usage ends the run with status 4 before an input
    // is reported on, which the empty standard output confirms.
    const run_result r = run_check(c.args, "");
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.message);
  }
}

TEST(CheckProgram, HelpAndVersionEndTheRun) {
  scratch_folder folder;
  // The missing file would give status 3 if it were checked, so status 0 shows that the option
  // ends the run before its inputs count.
  const run_result version = run_check({"-V", "missing.opus"}, folder.path);
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "korrin-check from brannock " KORRIN_VERSION "\n");
  const run_result help = run_check({"--help", "missing.opus"}, folder.path);
  EXPECT_EQ(help.status, 0);
  // rfind with position 0 can match only at the very start, so this tests for a prefix without
  // searching the rest of the help.
  EXPECT_EQ(help.out.rfind("Usage: korrin-check [OPTIONS] PATH...\n", 0), 0u);
  EXPECT_EQ(help.err, "");
}

// Output that cannot be written, whether of a scan, the code list, the help
// or the version, is one line with the reason and status 3.
TEST(CheckProgram, OutputThatCannotBeWrittenSaysWhyWithStatusThree) {
  scratch_folder folder;
  folder.write("clean.ogg", clean_flac_file());
  // Many buffers' worth, so that writes fail before the last one.
  for (int i = 0; i < 300; ++i)
    folder.write("tree/f" + std::to_string(i) + ".opus", not_ogg_file());
  // Short outputs may fail only when they are flushed at the end, while the tree's output fails in
  // the middle of a scan, with one worker and with four.
  const std::vector<std::vector<std::string>> runs = {
      {"--list-codes"},
      {"--list-codes", "-f", "jsonl"},
      {"-h"},
      {"-V"},
      {"clean.ogg"},
      {"-f", "sarif", "clean.ogg"},
      {"-j", "1", "-r", "tree"},
      {"-j", "4", "-r", "tree"},
  };
  // A full device fails the write with ENOSPC and a pipe without a reader with EPIPE. The second
  // error can be reported only while SIGPIPE does not end the program, which is the case left for
  // the last run of this test.
  const struct {
    output_target target;
    const char* err;
  } targets[] = {
      {output_target::full_device,
       "korrin-check: writing the output failed: No space left on device\n"},
      {output_target::closed_pipe, "korrin-check: writing the output failed: Broken pipe\n"},
  };
  for (const auto& t : targets) {
    SCOPED_TRACE(t.err);
    for (const std::vector<std::string>& args : runs) {
      // The runs have no names, so the first and last arguments label a failure.
      SCOPED_TRACE(args[0] + " " + args.back());
      const run_result r = run_check_with_output(args, t.target, folder.path);
      EXPECT_EQ(r.err, t.err);
      // The files of the tree are not Ogg and would give status 2; failing to write the output
      // outranks that.
      EXPECT_EQ(r.status, 3);
    }
  }
  // As a shell leaves it, SIGPIPE ends the program, as it ends cat and grep.
  const run_result r = run_check_with_output({"-V"}, output_target::closed_pipe_signal);
  // The signal ends the program at the write, before it could put a message together.
  EXPECT_EQ(r.err, "");
  // A death by signal is given as 128 plus the signal's number, as a shell does it.
  EXPECT_EQ(r.status, 128 + SIGPIPE);
}

TEST(CheckProgram, StandardInputAndFifoEndWithAVerdict) {
  scratch_folder folder;
  const std::string file = as_string(unended_flac_file());
  const run_result r = run_check({"-"}, folder.path, file);
  EXPECT_EQ(r.status, 1);
  // Standard input has no size of its own; the end record says what it held.
  EXPECT_EQ(r.out.rfind("{\"type\":\"file\",\"path\":\"-\",\"size\":null}\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("\"bytes_read\":" + std::to_string(file.size()) + ","), std::string::npos)
      << r.out;
  EXPECT_EQ(verdicts(r.out), std::vector<std::string>{"warnings"});

  const std::string fifo = folder.path + "/pipe.opus";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Opening a FIFO for writing blocks until a reader opens it, and run_check returns only after
  // the program has ended, so the writer needs a thread of its own.
  std::thread writer([&] {
    std::FILE* f = std::fopen(fifo.c_str(), "wb");
    if (f == nullptr) return;
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
  });
  const run_result from_fifo = run_check({"pipe.opus"}, folder.path);
  // Should the program never have opened the FIFO, the writer still waits
  // for a reader: be that reader, so the test fails instead of hanging.
  const int unblock = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  writer.join();
  // Closed only after the join, so that a writer that depends on this descriptor does not lose its
  // reader halfway.
  if (unblock >= 0) close(unblock);
  EXPECT_EQ(from_fifo.status, 1);
  EXPECT_EQ(verdicts(from_fifo.out), std::vector<std::string>{"warnings"});
  // A FIFO is named by a path but has no size to give, so it is reported like standard input: null
  // at the start, the count of bytes at the end.
  EXPECT_NE(from_fifo.out.find("\"size\":null}"), std::string::npos) << from_fifo.out;
  EXPECT_NE(from_fifo.out.find("\"bytes_read\":" + std::to_string(file.size()) + ","),
            std::string::npos)
      << from_fifo.out;
}

// Standard input is read once, however often "-" is named: a later "-" is
// unreadable and says why, and the output is the same in every run and for
// every number of jobs (two workers would each read a part of it).
TEST(CheckProgram, StandardInputNamedTwiceIsReadOnce) {
  std::ifstream in(
      std::string(KORRIN_SOURCE_DIR) + "/tests/data/opus-long-3m30s-mono-6k-ffmpeg-libopus.opus",
      std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The input must be too long to be taken in one small read, or two readers might not show that
  // they share it. This also stops the test when the data file could not be opened, as the string
  // is then empty.
  ASSERT_GT(file.size(), 100000u);
  // The reference: the first "-" of every later run must give exactly these records.
  const run_result once = run_check({"-S", "info", "-"}, "", file);
  ASSERT_EQ(once.status, 0);
  // The backslashes belong to the expected output, because the reason stands inside a JSON string.
  // The gcc form below shows the same words with plain quotes.
  const std::string reason = "Standard input is read only once, for the first \\\"-\\\"";
  // The whole set of records for the second "-". The reason appears twice, once within the message
  // and once by itself among the values.
  const std::string refused =
      "{\"type\":\"file\",\"path\":\"-\",\"size\":null}\n"
      "{\"type\":\"finding\",\"path\":\"-\",\"code\":\"file.open\",\"severity\":\"error\","
      "\"origin\":\"report\",\"message\":\"Error opening input file \\\"-\\\": " +
      reason + "\",\"offset\":null,\"values\":{\"file\":\"-\",\"reason\":\"" + reason +
      "\"}}\n"
      "{\"type\":\"end\",\"path\":\"-\",\"verdict\":\"unreadable\",\"bytes_read\":0,\"info\":0,"
      "\"warnings\":0,\"errors\":1,\"chain_links\":0,\"chain_playback_samples\":0,"
      "\"chain_playback_seconds\":0}\n";
  for (const char* jobs : {"1", "2", "4"}) {
    // Workers racing for standard input would not go wrong in every run, so each number of jobs is
    // tried five times.
    for (int run = 0; run < 5; ++run) {
      SCOPED_TRACE(std::string("-j ") + jobs + ", run " + std::to_string(run));
      const run_result twice = run_check({"-S", "info", "-j", jobs, "-", "-"}, "", file);
      EXPECT_EQ(twice.status, 3);
      // The records of the "-" named first come first and hold the content, even if another worker
      // reaches the second one earlier.
      EXPECT_EQ(twice.out, once.out + refused);
      EXPECT_EQ(twice.err, "");
    }
  }
  // Without -S info the first "-" has nothing to show, since its file is clean, so the refusal is
  // the only line.
  const run_result gcc = run_check({"-f", "gcc", "-", "-"}, "", file);
  EXPECT_EQ(gcc.out,
            "-: error: Error opening input file \"-\": Standard input is read only once, "
            "for the first \"-\" [file.open]\n");
}

TEST(CheckProgram, WalkSkipsFifosAndOutputIsTheSameForEveryJobCount) {
  scratch_folder folder;
  // 200 files in nested folders, of every kind, names out of order.
  for (int i = 0; i < 200; ++i) {
    // The remainders by 7 and by 3 combine to 21 folders, each with files made at widely spaced
    // times, so the order of creation is no help in finding the sorted order.
    const std::string dir = "tree/d" + std::to_string(i % 7) + "/s" + std::to_string(i % 3);
    // The test for 5 comes first, so file 15 is not Ogg although 3 divides it too. That makes 40
    // files that are not Ogg, 53 without an end and 107 clean.
    const bytes content = i % 5 == 0   ? not_ogg_file()
                          : i % 3 == 0 ? unended_flac_file()
                                       : clean_flac_file();
    // 37 and 200 have no common factor, so the 200 values of i give 200 different names, in mixed
    // order: 5 becomes f185 and 6 becomes f22. A factor in common would make names repeat, and the
    // count of 200 verdicts below could then fail.
    folder.write(dir + "/f" + std::to_string((i * 37) % 200) + ".opus", content);
  }
  // Nothing ever writes to this FIFO, so opening it to read would block for good. Its ending is
  // that of the files around it, so only its type can keep it out of the walk.
  ASSERT_EQ(mkfifo((folder.path + "/tree/d0/waits-forever.opus").c_str(), 0600), 0);
  for (const char* format : {"jsonl", "gcc", "sarif", "text"}) {
    SCOPED_TRACE(format);
    const run_result one =
        run_check({"-f", format, "-S", "info", "-j", "1", "-r", "tree"}, folder.path);
    // The worst inputs are the files that are not Ogg. Status 3 here would mean that something,
    // such as the FIFO, was taken for an unreadable input.
    EXPECT_EQ(one.status, 2);
    // 1024 jobs are as many as the processors: the same output.
    for (const char* jobs : {"8", "1024"}) {
      const run_result many =
          run_check({"-f", format, "-S", "info", "-j", jobs, "-r", "tree"}, folder.path);
      EXPECT_EQ(many.status, one.status);
      EXPECT_EQ(many.out, one.out);
      EXPECT_EQ(many.err, "");
    }
  }
  const run_result jsonl = run_check({"-r", "tree"}, folder.path);
  EXPECT_EQ(verdicts(jsonl.out).size(), 200u);
  EXPECT_EQ(jsonl.out.find("waits-forever"), std::string::npos);
}

TEST(CheckProgram, TextFormatIsKorrinsReport) {
  scratch_folder folder;
  folder.write("clean.ogg", clean_flac_file());
  folder.write("warning.ogg", unended_flac_file());
  folder.write("error.bin", not_ogg_file());
  // The missing file stands between readable ones, so its message has to come out in its place and
  // not ahead of the rest or after it.
  const std::vector<std::string> files = {"clean.ogg", "missing.opus", "warning.ogg", "error.bin"};
  // korrin's own output is the expected text, so a change of its wording needs no change here as
  // long as both programs follow it.
  const run_result korrin = run_program(KORRIN_SCRIPT_BINARY, files, folder.path);
  std::vector<std::string> args = {"-f", "text", "-j", "3"};
  args.insert(args.end(), files.begin(), files.end());
  const run_result check = run_check(args, folder.path);
  EXPECT_EQ(check.out, korrin.out);
  EXPECT_EQ(check.status, 3);
  // -S warning drops what korrin -q drops.
  std::vector<std::string> quiet = {"-q"};
  quiet.insert(quiet.end(), files.begin(), files.end());
  args[1] = "text";
  // Put in front of the options already there, so the files and the number of jobs stay the same
  // as in the run above.
  args.insert(args.begin(), {"-S", "warning"});
  EXPECT_EQ(run_check(args, folder.path).out,
            run_program(KORRIN_SCRIPT_BINARY, quiet, folder.path).out);
}

TEST(CheckProgram, ListCodesNamesEveryCodeOnce) {
  const run_result table = run_check({"--list-codes"}, "");
  const run_result jsonl = run_check({"--list-codes", "-f", "jsonl"}, "");
  EXPECT_EQ(table.status, 0);
  EXPECT_EQ(jsonl.status, 0);
  // Driven by the program's own table, so a code added there is checked here without a new line in
  // this test.
  for (const code_info& c : report_codes) {
    SCOPED_TRACE(c.name);
    // The space after the name keeps a code from being found merely as the beginning of a longer
    // one.
    EXPECT_NE(table.out.find(std::string(c.name) + " "), std::string::npos);
    // The line end requires the meaning to be the last thing on its line, with nothing cut off or
    // added.
    EXPECT_NE(table.out.find(std::string(c.meaning) + "\n"), std::string::npos);
    const std::string severity = c.severity == severity_error     ? "error"
                                 : c.severity == severity_warning ? "warning"
                                                                  : "info";
    // The text sought stops where the repair's value begins, so that value is not compared. The
    // meaning is put in as it stands, so this matches only while no meaning holds a character that
    // JSON has to escape.
    EXPECT_NE(
        jsonl.out.find("{\"code\":\"" + std::string(c.name) + "\",\"severity\":\"" + severity +
                       "\",\"origin\":\"report\",\"meaning\":\"" + c.meaning + "\",\"repair\":\""),
        std::string::npos);
  }
}

// The README's way to spread a tree over hosts, run on this machine alone:
// GNU parallel's ":" is the local host.
TEST(CheckProgram, GnuParallelRunMergesToTheSameRecords) {
  // The shell gives a status other than 0 when the command is not found, so the test is skipped
  // where the tool is absent.
  if (std::system("parallel --version >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "GNU parallel is not installed (scripts/test.sh installs it)";
  }
  scratch_folder folder;
  // With -N 5 the 12 files are split into runs of 5, 5 and 2, so the merge really joins several
  // outputs, the last from a run that is not full.
  for (int i = 0; i < 12; ++i) {
    folder.write("tree/f" + std::to_string(i) + ".opus",
                 i % 4 == 0 ? unended_flac_file() : clean_flac_file());
  }
  // One run over the whole tree sets the expected order. The other side matches it by sorting the
  // names bytewise, where f10 comes before f2, and by --keep-order, which prints the runs' outputs
  // in the order of their arguments and not as they finish.
  const run_result whole = run_check({"-r", "tree"}, folder.path);
  // The README's command with the local host for the remote ones.
  const std::string command = "cd '" + folder.path +
                              "' && find tree -type f -print0 | LC_ALL=C sort -z | parallel -0 "
                              "--will-cite -S : --keep-order -N 5 '" KORRIN_CHECK_BINARY
                              "' -f jsonl > merged.jsonl";
  // Its status counts the runs that found something; the shell itself must
  // have run, though.
  const int status = std::system(command.c_str());
  // system() returns -1 when no child could be made or waited for; other values are let through,
  // as some runs do find warnings.
  ASSERT_NE(status, -1);
  std::FILE* f = std::fopen((folder.path + "/merged.jsonl").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::string merged;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) merged.append(buf, n);
  std::fclose(f);
  // Equal bytes also mean that the output has nothing that belongs to a run as a whole, such as a
  // heading, which would appear three times in the merged file.
  EXPECT_EQ(merged, whole.out);
}

// A file over 4 GiB (sparse: 4 GiB of zeros, then a stream): offsets and
// sizes past 32 bits. Reading 4 GiB takes seconds, so it runs on request.
TEST(CheckProgram, FileOverFourGibibytesKeepsItsOffsets) {
  const char* long_tests = std::getenv("KORRIN_LONG_TESTS");
  // Only the exact value 1 turns the test on; 0, or an empty value, leaves it off.
  if (long_tests == nullptr || std::string(long_tests) != "1") {
    GTEST_SKIP() << "set KORRIN_LONG_TESTS=1 to run";
  }
  scratch_folder folder;
  const bytes stream = clean_flac_file();
  // This is 4294967396. Cut down to 32 bits it would be 100, so a lost high part shows up as a
  // plainly different offset. The operand is widened before the shift, as shifting a 32-bit 1 by
  // 32 is undefined.
  const int64_t start = (int64_t{1} << 32) + 100;
  const std::string path = folder.write("big.ogg", {});
  // Growing the file this way fills it with zeros without writing them, so on a file system with
  // sparse files it takes hardly any space.
  std::filesystem::resize_file(path, static_cast<uintmax_t>(start));
  // Opened to append, so the stream lands right after the zeros; mode "wb" would cut the file back
  // to nothing.
  std::FILE* f = std::fopen(path.c_str(), "ab");
  ASSERT_NE(f, nullptr);
  std::fwrite(stream.data(), 1, stream.size(), f);
  std::fclose(f);
  // The zeros before the stream are not Ogg pages, so the code for skipped data is excluded to let
  // the verdict be clean. -S info is needed because the stream.start finding sought below is only
  // an info.
  const run_result r = run_check({"-e", "ogg.hole", "-S", "info", "big.ogg"}, folder.path);
  EXPECT_EQ(r.status, 0);
  const std::string size = std::to_string(start + static_cast<int64_t>(stream.size()));
  EXPECT_EQ(r.out.rfind("{\"type\":\"file\",\"path\":\"big.ogg\",\"size\":" + size + "}\n", 0), 0u);
  EXPECT_NE(r.out.find("\"code\":\"stream.start\",\"severity\":\"info\",\"origin\":\"report\","
                       "\"message\":\"New logical stream (#1, serial: 0000002a): type FLAC\","
                       "\"offset\":" +
                       std::to_string(start)),
            std::string::npos);
  // bytes_read equals the full size, zeros included, so this count too must hold more than 32
  // bits.
  EXPECT_NE(
      r.out.find("{\"type\":\"end\",\"path\":\"big.ogg\",\"verdict\":\"clean\",\"bytes_read\":" +
                 size + ","),
      std::string::npos);
}

}  // namespace
}  // namespace korrin::testing
