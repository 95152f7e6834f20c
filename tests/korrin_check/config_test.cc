// The config file .korrin-check.toml through the whole program: every key,
// the command line winning over each, every kind of bad file (one line with
// the file, line and column, exit status 4), and the search from the
// current folder up, which stops at a folder holding .git.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "korrin_check/check_program.h"

namespace korrin::testing {
namespace {

// Each test writes a config text into a scratch folder, runs the program there through run_check
// and compares the exit status, the error output and the findings. config_folder supplies the
// folder and three inputs that differ in their worst severity, and gcc_findings reduces the output
// to short strings, so that a table row can state its whole expected list. The program looks for
// its config from the folder it runs in, so the config must be on disk before the run. The table
// loops share one folder, and each row's config replaces the last.
bytes text_bytes(const std::string& s) { return bytes(s.begin(), s.end()); }

// A folder with a clean file (info only), one with a warning
// (stream.eos_missing) and one with an error (file.no_ogg).
struct config_folder {
  config_folder() {
    folder.write("clean.ogg", clean_flac_file());
    folder.write("warning.ogg", unended_flac_file());
    folder.write("error.bin", not_ogg_file());
    // A config file found by the search is reported by its absolute path, and the expected
    // messages are built from this member. Were the scratch folder reached through a symbolic
    // link, its uncanonical path could differ from the one printed.
    path = std::filesystem::canonical(folder.path).string();
  }
  // Touches only the disk, hence const. An empty text still writes a file, an empty one.
  void config(const std::string& text) const {
    folder.write(".korrin-check.toml", text_bytes(text));
  }
  scratch_folder folder;
  std::string path;
};

// The "[code]" of each gcc line, with its severity word: "warning
// stream.eos_missing".
std::vector<std::string> gcc_findings(const std::string& out) {
  std::vector<std::string> found;
  size_t start = 0;
  while (start < out.size()) {
    const size_t end = out.find('\n', start);
    // On a last line without a newline, end is npos; the count is then larger than what remains
    // and substr clamps it to the end of the text.
    const std::string line = out.substr(start, end - start);
    start = end == std::string::npos ? out.size() : end + 1;
    size_t word = std::string::npos;
    // The colon and space before each word keep a file name such as warning.ogg from matching. If
    // a line holds more than one of the words, the later in this list wins.
    for (const char* w : {": note: ", ": warning: ", ": error: "}) {
      if (line.find(w) != std::string::npos) word = line.find(w);
    }
    // Searched from the end because the code closes the line, while the message before it may hold
    // a bracket of its own.
    const size_t code = line.rfind('[');
    if (word == std::string::npos || code == std::string::npos) continue;
    // word is the position of the ": " before the severity. In "warning.ogg: warning: ..." it is
    // 11, so the search from 13 finds the colon at 20 and the 7 characters between are "warning".
    // For the code, the 2 taken off the length drops both brackets.
    const size_t word_end = line.find(':', word + 2);
    found.push_back(line.substr(word + 2, word_end - word - 2) + " " +
                    line.substr(code + 1, line.size() - code - 2));
  }
  return found;
}

struct key_case {
  const char* name;
  std::string config;
  std::vector<std::string> args;  // after "-f gcc"
  // 0 when nothing counts against the file, 1 for warnings, 2 for errors, 3 for an input that
  // cannot be read.
  int status;
  // What is printed, in order. It is independent of the status: with fail-on set to error a
  // warning is still listed though the status is 0.
  std::vector<std::string> findings;
};

TEST(CheckConfig, EveryKeyAndTheCommandLineOverIt) {
  config_folder f;
  f.folder.write("tree/a.ogg", unended_flac_file());
  f.folder.write("tree/b.oga", unended_flac_file());
  f.folder.write("tree/old/c.ogg", unended_flac_file());
  f.folder.write("tree/old.ogg", unended_flac_file());
  const std::vector<std::string> eos = {"warning stream.eos_missing"};
  // A list on the command line replaces the file's list and is not joined to it: with "stream"
  // excluded in the file, -e ogg brings stream.eos_missing back. Severities are changed before the
  // threshold is applied, so a warning lowered to info vanishes unless -S info is given.
  const key_case cases[] = {
      {"no file", "", {"warning.ogg"}, 1, eos},
      {"include", "include = [\"ogg\"]\n", {"warning.ogg"}, 0, {}},
      {"include, -i wins", "include = [\"ogg\"]\n", {"-i", "stream", "warning.ogg"}, 1, eos},
      {"exclude", "exclude = [\"stream.eos_missing\"]\n", {"warning.ogg"}, 0, {}},
      {"exclude, -e wins", "exclude = [\"stream\"]\n", {"-e", "ogg", "warning.ogg"}, 1, eos},
      {"exclude of an error", "exclude = [\"file.no_ogg\"]\n", {"error.bin"}, 0, {}},
      {"severity raised",
       "[severity]\n\"stream.eos_missing\" = \"error\"\n",
       {"warning.ogg"},
       2,
       {"error stream.eos_missing"}},
      {"severity as a bare dotted key",
       "[severity]\nstream.eos_missing = \"error\"\n",
       {"warning.ogg"},
       2,
       {"error stream.eos_missing"}},
      {"severity as an inline table",
       "severity = { \"stream.eos_missing\" = \"error\" }\n",
       {"warning.ogg"},
       2,
       {"error stream.eos_missing"}},
      {"severity lowered below the threshold",
       "[severity]\n\"stream.eos_missing\" = \"info\"\n",
       {"warning.ogg"},
       0,
       {}},
      {"severity lowered, shown with -S info",
       "[severity]\n\"stream\" = \"info\"\n",
       {"-S", "info", "-i", "stream.eos_missing", "warning.ogg"},
       0,
       {"note stream.eos_missing"}},
      {"info raised to a warning has its text",
       "[severity]\n\"stream.start\" = \"warning\"\n",
       {"clean.ogg"},
       1,
       {"warning stream.start"}},
      {"severity off", "[severity]\nstream = \"off\"\n", {"-S", "info", "warning.ogg"}, 0, {}},
      {"the longest pattern wins",
       "[severity]\nstream = \"off\"\n\"stream.eos_missing\" = \"warning\"\n",
       {"warning.ogg"},
       1,
       eos},
      {"an error lowered to a warning",
       "[severity]\n\"file.no_ogg\" = \"warning\"\n",
       {"error.bin"},
       1,
       {"warning file.no_ogg"}},
      {"fail-on error, a warning", "fail-on = \"error\"\n", {"warning.ogg"}, 0, eos},
      {"fail-on error, an error", "fail-on = \"error\"\n", {"error.bin"}, 2, {"error file.no_ogg"}},
      {"fail-on error, --fail-on wins",
       "fail-on = \"error\"\n",
       {"--fail-on=warning", "warning.ogg"},
       1,
       eos},
      {"--fail-on alone", "", {"--fail-on", "error", "warning.ogg"}, 0, eos},
      {"fail-on error, unreadable is still 3",
       "fail-on = \"error\"\n",
       {"missing.ogg"},
       3,
       {"error file.open"}},
      {"ext", "ext = [\".OGA\"]\n", {"-r", "tree"}, 1, eos},
      {"ext, --ext wins",
       "ext = [\"oga\"]\n",
       {"-r", "--ext=ogg", "tree"},
       1,
       {eos[0], eos[0], eos[0]}},
      {"ext keeps named paths", "ext = [\"oga\"]\n", {"warning.ogg"}, 1, eos},
      {"exclude-paths",
       "exclude-paths = [\"*/old\", \"*.oga\"]\n",
       {"-r", "tree"},
       1,
       {eos[0], eos[0]}},
      {"exclude-paths keeps named paths", "exclude-paths = [\"*.ogg\"]\n", {"warning.ogg"}, 1, eos},
      {"--no-config", "fail-on = \"error\"\n", {"--no-config", "warning.ogg"}, 1, eos},
  };
  for (const key_case& c : cases) {
    SCOPED_TRACE(c.name);
    f.config(c.config);
    std::vector<std::string> args = {"-f", "gcc"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const run_result r = run_check(args, f.folder.path);
    EXPECT_EQ(r.status, c.status);
    // Holds for the missing input too: that is reported as a file.open finding on standard output,
    // not as a message here.
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(gcc_findings(r.out), c.findings) << r.out;
  }
}

// The walked paths that exclude-paths leaves, in order: a folder that
// matches is not walked at all.
TEST(CheckConfig, ExcludePathsMatchTheWalkedPath) {
  config_folder f;
  f.folder.write("tree/a.ogg", unended_flac_file());
  f.folder.write("tree/old/c.ogg", unended_flac_file());
  f.folder.write("tree/sub/old.ogg", unended_flac_file());
  // The pattern is held against the path as walked from the named argument, so it begins with
  // tree/. It names the folder and not the file inside it, and it leaves tree/sub/old.ogg alone.
  f.config("exclude-paths = [\"tree/old\"]\n");
  const run_result r = run_check({"-f", "gcc", "-r", "tree"}, f.folder.path);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("tree/a.ogg:"), std::string::npos);
  EXPECT_NE(r.out.find("tree/sub/old.ogg:"), std::string::npos);
  EXPECT_EQ(r.out.find("tree/old/c.ogg"), std::string::npos);
}

// A changed severity shows in every form as the finding's severity, and the
// end record counts it there.
TEST(CheckConfig, ChangedSeverityShowsInEveryForm) {
  config_folder f;
  f.config("[severity]\n\"stream.eos_missing\" = \"error\"\n");
  const run_result jsonl = run_check({"warning.ogg"}, f.folder.path);
  EXPECT_EQ(jsonl.status, 2);
  // One search for both fields ties the severity to this code; it also fixes their order in the
  // record.
  EXPECT_NE(jsonl.out.find("\"code\":\"stream.eos_missing\",\"severity\":\"error\""),
            std::string::npos)
      << jsonl.out;
  EXPECT_NE(jsonl.out.find("\"verdict\":\"errors\""), std::string::npos);
  // The finding moves from one count to the other and is not counted in both.
  EXPECT_NE(jsonl.out.find("\"warnings\":0,\"errors\":1"), std::string::npos);
  const run_result sarif = run_check({"-f", "sarif", "warning.ogg"}, f.folder.path);
  EXPECT_EQ(sarif.status, 2);
  EXPECT_NE(sarif.out.find("\"ruleId\":\"stream.eos_missing\""), std::string::npos);
  EXPECT_NE(sarif.out.find("\"level\":\"error\""), std::string::npos) << sarif.out;
  // The text form is korrin's report, whose words stay; the status follows.
  const run_result text = run_check({"-f", "text", "warning.ogg"}, f.folder.path);
  EXPECT_EQ(text.status, 2);
}

// Nothing may reach standard output, and standard error must match to the last character. Lines
// and columns count from 1: in "fail-on = 2" the key, the equals sign and the spaces take 10
// characters, so the value is at 1:11.
TEST(CheckConfig, BadFileIsStatusFourWithFileLineAndColumn) {
  config_folder f;
  const std::string file = f.path + "/.korrin-check.toml";
  // The position is that of the offending part: the key when it is unknown, the value when its
  // type is wrong, the element within an array, as in 1:19 for the 3 after "ogg". For the bare
  // dotted key ogg.holes it is the last part, column 5, though the message gives the whole name.
  const struct {
    std::string config;
    std::string message;  // after "korrin-check: FILE:"
  } cases[] = {
      {"include = [\"ogg\"\n", "1:18: Error while parsing array: encountered end-of-file"},
      {"fail-on = \"error\nx = 1\n",
       "1:17: Error while parsing string: unescaped control "
       "characters other than TAB (U+0009) are explicitly "
       "prohibited"},
      {"\n  colour = \"red\"\n",
       "2:3: unknown key 'colour' (known: include, exclude, severity, ext, exclude-paths, "
       "fail-on)"},
      {"include = \"ogg.hole\"\n", "1:11: 'include' must be an array of strings"},
      {"exclude = [\"ogg\", 3]\n", "1:19: 'exclude' must be an array of strings"},
      {"ext = [\"\"]\n", "1:8: an empty file name ending in 'ext'"},
      {"exclude-paths = \"*.ogg\"\n", "1:17: 'exclude-paths' must be an array of strings"},
      {"severity = \"error\"\n", "1:12: 'severity' must be a table of codes"},
      {"fail-on = \"info\"\n", "1:11: 'fail-on' must be \"warning\" or \"error\""},
      {"fail-on = 2\n", "1:11: 'fail-on' must be \"warning\" or \"error\""},
      {"include = [\"ogg.holes\"]\n",
       "1:12: no code matches 'ogg.holes' (key 'include'); see --list-codes"},
      {"exclude = [\"ogg\", \"opus.comments.utf8\"]\n",
       "1:19: no code matches 'opus.comments.utf8' (key 'exclude'); see --list-codes"},
      {"[severity]\n\"ogg.hole\" = \"error\"\nogg.holes = \"error\"\n",
       "3:5: no code matches 'ogg.holes' (key 'severity'); see --list-codes"},
      {"[severity]\n\"ogg.hole\" = \"fatal\"\n",
       "2:14: the severity of 'ogg.hole' must be \"info\", \"warning\", \"error\" or \"off\""},
      {"[severity]\n\"ogg.hole\" = 2\n",
       "2:14: the severity of 'ogg.hole' must be \"info\", \"warning\", \"error\" or \"off\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    f.config(c.config);
    const run_result r = run_check({"warning.ogg"}, f.folder.path);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "korrin-check: " + file + ":" + c.message + "\n");
  }
}

TEST(CheckConfig, FileNamedOnTheCommandLine) {
  config_folder f;
  f.config("fail-on = \"warning\"\n");
  f.folder.write("ci.toml", text_bytes("fail-on = \"error\"\n"));
  f.folder.write("bad.toml", text_bytes("fail-on = \"fatal\"\n"));
  // The file found in the folder gives 1 here, so the 0 of the next run shows that the named file
  // is read in its place.
  EXPECT_EQ(run_check({"warning.ogg"}, f.folder.path).status, 1);
  EXPECT_EQ(run_check({"--config=ci.toml", "warning.ogg"}, f.folder.path).status, 0);
  const run_result bad = run_check({"--config", "bad.toml", "warning.ogg"}, f.folder.path);
  EXPECT_EQ(bad.status, 4);
  // A file named by option is reported as it was typed, unlike one found by the search.
  EXPECT_EQ(bad.err, "korrin-check: bad.toml:1:11: 'fail-on' must be \"warning\" or \"error\"\n");
  // A named file must exist; its absence ends the run instead of falling back to the file in the
  // folder.
  const run_result missing = run_check({"--config=none.toml", "warning.ogg"}, f.folder.path);
  EXPECT_EQ(missing.status, 4);
  EXPECT_EQ(missing.err,
            "korrin-check: cannot read the config file none.toml: No such file or directory\n");
  // --no-config wins over --config too, and a bad file named is not read.
  EXPECT_EQ(run_check({"--config=bad.toml", "--no-config", "warning.ogg"}, f.folder.path).status,
            1);
  // The help and the code list read no config file.
  f.config("colour = 1\n");
  EXPECT_EQ(run_check({"--help"}, f.folder.path).status, 0);
  EXPECT_EQ(run_check({"--list-codes"}, f.folder.path).status, 0);
}

TEST(CheckConfig, FoundInTheNearestParentUpToARepositoryTop) {
  config_folder f;
  // This makes the status tell which config was in force: the input has one warning, so 0 means
  // that the search reached this file and 1 that it did not.
  f.config("fail-on = \"error\"\n");
  // Absolute, so that the same input can be named from every folder. It lies beside the top config
  // in all the cases, which shows that the search starts from the working folder and not from the
  // input's.
  const std::string warning = f.path + "/warning.ogg";
  // The empty keep files are there only to bring their folders into being.
  f.folder.write("a/b/c/keep", {});
  f.folder.write("a/repo/.git/HEAD", {});
  f.folder.write("a/repo/sub/keep", {});
  f.folder.write("a/work/.git", text_bytes("gitdir: elsewhere\n"));
  f.folder.write("a/work/sub/keep", {});
  f.folder.write("a/own/.git/HEAD", {});
  f.folder.write("a/own/.korrin-check.toml", text_bytes("fail-on = \"warning\"\n"));
  // Not valid TOML, so that reading it shows as status 4.
  f.folder.write("a/own/sub/.korrin-check.toml", text_bytes("bad\n"));
  const struct {
    const char* cwd;
    int status;
  } cases[] = {
      {"a/b/c", 0},                          // three folders up
      {"a/repo/sub", 1},                     // not past the folder holding .git
      {"a/repo", 1},     {"a/work/sub", 1},  // .git as a file, as a work tree has it
      {"a/own", 1},                          // the repository's own file
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cwd);
    const run_result r = run_check({warning}, f.path + "/" + c.cwd);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.err, "");
  }
  // The nearest file is the one read, even when a farther one is good.
  const run_result nearest = run_check({warning}, f.path + "/a/own/sub");
  EXPECT_EQ(nearest.status, 4);
  // A search for the prefix at position 0 alone: the path and line are fixed, while the column and
  // the parser's wording are left open.
  EXPECT_EQ(nearest.err.rfind("korrin-check: " + f.path + "/a/own/sub/.korrin-check.toml:1:", 0),
            0u)
      << nearest.err;
}

}  // namespace
}  // namespace korrin::testing
