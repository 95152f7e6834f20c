// Baselines through the whole program: --write-baseline writes the run's
// warnings and errors keyed by the input's SHA-256 (checked against
// coreutils' sha256sum), the code and the offset; --baseline leaves them
// out, through a rename, and gives them back when a byte changes; a finding
// the baseline lacks is reported; a bad baseline is status 4 with its line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "korrin_check/check_program.h"

namespace korrin::testing {
namespace {

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bytes data_file(const std::string& name) {
  const std::string text = read_text(std::string(KORRIN_TEST_DATA) + "/" + name);
  return bytes(text.begin(), text.end());
}

// The "[code]" of each gcc line.
std::vector<std::string> gcc_codes(const std::string& out) {
  std::vector<std::string> codes;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const size_t open = line.rfind('[');
    if (open != std::string::npos) codes.push_back(line.substr(open + 1, line.size() - open - 2));
  }
  return codes;
}

// A folder with a file of warnings: a page dropped (ogg.sequence_gap,
// opus.discontinuity and twelve opus.granule.behind).
struct baseline_folder {
  baseline_folder() { folder.write("a.opus", data_file("damaged-drop-page.opus")); }
  run_result check(std::vector<std::string> args) const {
    args.insert(args.begin(), {"--no-config", "-f", "gcc"});
    return run_check(args, folder.path);
  }
  std::string file(const std::string& name) const { return folder.path + "/" + name; }
  scratch_folder folder;
};

TEST(CheckBaseline, WrittenLinesAreKeyedByTheInputsDigestCodeAndOffset) {
  baseline_folder f;
  f.folder.write("clean.opus", data_file("opus-stereo-48k-gstreamer.opus"));
  const run_result run =
      f.check({"-j", "1", "--write-baseline=base.jsonl", "a.opus", "clean.opus"});
  ASSERT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err, "");
  const run_result sum = run_program("/usr/bin/sha256sum", {"a.opus"}, f.folder.path);
  ASSERT_EQ(sum.status, 0);
  const std::string digest = sum.out.substr(0, 64);
  // One line per warning, in the order of the findings, with the offsets
  // the gcc form shows.
  std::vector<std::string> shown;
  std::istringstream out(run.out);
  for (std::string line; std::getline(out, line);) {
    const size_t colon = line.find(':', line.find(':') + 1);
    shown.push_back(line.substr(line.find(':') + 1, colon - line.find(':') - 1) + " " +
                    gcc_codes(line + "\n")[0]);
  }
  std::vector<std::string> written;
  const std::string text = read_text(f.file("base.jsonl"));
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const nlohmann::json record = nlohmann::json::parse(line);
    EXPECT_EQ(record.size(), 4u) << line;
    EXPECT_EQ(record["sha256"], digest);
    EXPECT_EQ(record["path"], "a.opus");
    written.push_back(std::to_string(record["offset"].get<int64_t>()) + " " +
                      record["code"].get<std::string>());
  }
  EXPECT_EQ(written, shown);
  EXPECT_EQ(written.size(), 14u);
  // Written through a temporary file renamed into place: nothing else is left.
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(f.folder.path)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.opus", "base.jsonl", "clean.opus"}));
  // The same lines for every number of jobs.
  ASSERT_EQ(f.check({"-j", "4", "--write-baseline=base4.jsonl", "a.opus", "clean.opus"}).status, 1);
  EXPECT_EQ(read_text(f.file("base4.jsonl")), text);
}

TEST(CheckBaseline, LeavesOutWhatItHoldsAndGivesBackWhatChanged) {
  baseline_folder f;
  ASSERT_EQ(f.check({"--write-baseline=base.jsonl", "a.opus"}).status, 1);
  // Renamed, and a second copy: the key holds no path.
  std::filesystem::rename(f.file("a.opus"), f.file("renamed.opus"));
  std::filesystem::copy_file(f.file("renamed.opus"), f.file("copy.opus"));
  const run_result renamed = f.check({"--baseline=base.jsonl", "renamed.opus", "copy.opus"});
  EXPECT_EQ(renamed.status, 0);
  EXPECT_EQ(renamed.out, "");
  EXPECT_EQ(renamed.err, "");
  // In the end record's counts too.
  const run_result records =
      run_check({"--no-config", "--baseline=base.jsonl", "renamed.opus"}, f.folder.path);
  EXPECT_EQ(records.status, 0);
  EXPECT_NE(records.out.find("\"verdict\":\"clean\""), std::string::npos) << records.out;
  // One byte changed, the last (the last page's checksum then fails): the
  // findings the baseline held for the old bytes, at the same offsets, are
  // back, and the run is as without the baseline.
  bytes changed = data_file("damaged-drop-page.opus");
  changed.back() ^= 1;
  f.folder.write("changed.opus", changed);
  const run_result back = f.check({"--baseline=base.jsonl", "changed.opus"});
  const run_result plain = f.check({"changed.opus"});
  EXPECT_EQ(back.status, 1);
  EXPECT_EQ(back.out, plain.out);
  const std::vector<std::string> codes = gcc_codes(back.out);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "ogg.sequence_gap"), 1);
  EXPECT_EQ(std::count(codes.begin(), codes.end(), "opus.granule.behind"), 11);
}

TEST(CheckBaseline, FindingTheBaselineLacksIsReported) {
  baseline_folder f;
  // Written while a code was left out; the code then counts again, as a
  // new check would: only its finding is reported, and it sets the status.
  ASSERT_EQ(f.check({"-e", "opus.discontinuity", "--write-baseline=base.jsonl", "a.opus"}).status,
            1);
  const run_result r = f.check({"--baseline=base.jsonl", "a.opus"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(gcc_codes(r.out), std::vector<std::string>{"opus.discontinuity"});
  // A finding raised to an error by the config file, and new: status 2.
  const std::string config = "[severity]\n\"opus.discontinuity\" = \"error\"\n";
  f.folder.write("strict.toml", bytes(config.begin(), config.end()));
  const run_result strict = run_check(
      {"--config=strict.toml", "-f", "gcc", "--baseline=base.jsonl", "a.opus"}, f.folder.path);
  EXPECT_EQ(strict.status, 2);
  EXPECT_EQ(gcc_codes(strict.out), std::vector<std::string>{"opus.discontinuity"});
  // A rewritten baseline holds it: the run is clean again.
  ASSERT_EQ(f.check({"--baseline=base.jsonl", "--write-baseline=base.jsonl", "a.opus"}).status, 1);
  EXPECT_EQ(f.check({"--baseline=base.jsonl", "a.opus"}).status, 0);
}

TEST(CheckBaseline, BadBaselineIsStatusFourWithItsLine) {
  baseline_folder f;
  const std::string digest(64, 'a');
  const std::string good = "{\"sha256\":\"" + digest + "\",\"code\":\"ogg.hole\",\"offset\":5}";
  const char* not_line =
      "not a baseline line (a JSON object with \"sha256\", \"code\" and \"offset\")";
  const struct {
    std::string text;
    std::string message;  // after "korrin-check: base.jsonl:"
  } cases[] = {
      {good + "\n[1]\n", std::string("2: ") + not_line},
      {good + "\n\n{\"sha256\":\"" + digest + "\",\"code\":\"ogg.hole\"\n",
       std::string("3: ") + not_line},
      {good + " x\n", std::string("1: ") + not_line},
      {"{\"sha256\":\"" + std::string(64, 'A') + "\",\"code\":\"ogg.hole\",\"offset\":5}\n",
       "1: 'sha256' must be 64 lower-case hex digits"},
      {"{\"sha256\":\"" + digest + "\",\"code\":\"ogg.holes\",\"offset\":5}\n",
       "1: unknown code 'ogg.holes'; see --list-codes"},
      {"{\"sha256\":\"" + digest + "\",\"code\":\"ogg.hole\",\"offset\":-5}\n",
       "1: 'offset' must be a whole number or null"},
      {"{\"sha256\":\"" + digest + "\",\"code\":\"ogg.hole\",\"offset\":5.0}\n",
       "1: 'offset' must be a whole number or null"},
      {"{\"sha256\":\"" + digest + "\",\"code\":\"ogg.hole\",\"offset\":5,\"size\":1}\n",
       "1: unknown key 'size' (known: sha256, code, offset, path)"},
      {"{\"sha256\":\"" + digest + "\",\"code\":\"ogg.hole\",\"code\":\"ogg.hole\",\"offset\":5}\n",
       "1: 'code' given twice"},
      {"{\"sha256\":\"" + digest + "\",\"offset\":5}\n", "1: no 'code'"},
      {"{\"code\":\"ogg.hole\",\"offset\":null}\n", "1: no 'sha256'"},
      {"{\"sha256\":\"" + digest + "\",\"code\":\"ogg.hole\"}\n", "1: no 'offset'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    f.folder.write("base.jsonl", bytes(c.text.begin(), c.text.end()));
    const run_result r = f.check({"--baseline=base.jsonl", "a.opus"});
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "korrin-check: base.jsonl:" + c.message + "\n");
  }
  // Escapes, a null offset, a path and blank lines are all well formed.
  const std::string fine = "\n{ \"path\" : \"a\\u00e9\\n\", \"sha256\":\"" + digest +
                           "\", \"code\" : \"o\\u0067g.hole\", \"offset\" : null }\n\n" + good;
  f.folder.write("base.jsonl", bytes(fine.begin(), fine.end()));
  EXPECT_EQ(f.check({"--baseline=base.jsonl", "a.opus"}).status, 1);
  const run_result missing = f.check({"--baseline=none.jsonl", "a.opus"});
  EXPECT_EQ(missing.status, 4);
  EXPECT_EQ(missing.err,
            "korrin-check: cannot read the baseline none.jsonl: No such file or directory\n");
  // A baseline that cannot be written is output that cannot be written.
  const run_result unwritable = f.check({"--write-baseline=no/such/base.jsonl", "a.opus"});
  EXPECT_EQ(unwritable.status, 3);
  EXPECT_EQ(unwritable.out, "");
  EXPECT_EQ(unwritable.err,
            "korrin-check: cannot write the baseline no/such/base.jsonl: No such file or "
            "directory\n");
}

}  // namespace
}  // namespace korrin::testing
