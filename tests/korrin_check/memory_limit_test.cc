// Whole-program runs under a limit of address space (RLIMIT_AS), from one
// too small to start the program up to one that holds everything: whatever
// memory there is, the output is whole (every JSON line parses, the SARIF
// log parses) and the exit status honest: a run that did not run out of
// memory writes exactly what an unlimited run writes, and one that did exits
// with 3, never 0, 1 or 2 with a finding dropped, and tells the shortage as
// one, never as a fault of the file.
//
// A build with AddressSanitizer or ThreadSanitizer reserves terabytes of
// address space at its start and cannot run under such a limit, so these
// tests are skipped there (seen as the program is compiled); so they are
// behind an emulator, whose own reservations the limit would count.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "korrin_check/check_program.h"
#include "support/sanitizers.h"

namespace korrin::testing {
namespace {

#ifdef KORRIN_TEST_SANITIZED
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

bool emulated() { return std::string(KORRIN_EMULATOR).size() > 0; }

#define SKIP_WHERE_NO_LIMIT_APPLIES()                                                 \
  do {                                                                                \
    if (sanitized) GTEST_SKIP() << "a sanitizer build cannot run under RLIMIT_AS";    \
    if (emulated()) GTEST_SKIP() << "the emulator's reservations count to the limit"; \
  } while (0)

constexpr rlim_t mib = rlim_t{1} << 20;
// From below what the program needs to start to what holds everything.
const rlim_t limits[] = {8 * mib,  12 * mib, 16 * mib,  24 * mib,  32 * mib,  48 * mib,
                         64 * mib, 96 * mib, 128 * mib, 256 * mib, 1024 * mib};

struct limited_run {
  std::string out;
  std::string err;
  int status = -1;  // the exit status, or -1 when a signal ended the program
  int signal = 0;
};

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs program with the arguments from folder under an address-space limit
// (RLIM_INFINITY: none), its output and errors going to files of folder.
limited_run run_limited(const std::string& program, const std::vector<std::string>& args,
                        const std::string& folder, rlim_t limit) {
  const std::string out_path = folder + "/.out";
  const std::string err_path = folder + "/.err";
  // Everything the child needs is made before the fork.
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(folder.c_str()) != 0) _exit(126);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int in = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    const rlimit as{limit, limit};
    if (setrlimit(RLIMIT_AS, &as) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  limited_run run;
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return run;
  if (WIFEXITED(status)) run.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  run.out = read_file(out_path);
  run.err = read_file(err_path);
  return run;
}

// An Opus file whose comment header holds a comment of size bytes, carried
// over as many pages as it takes, then one page of audio that ends it.
bytes file_with_long_comment(size_t size) {
  const bytes tags =
      tags_packet("korrin tests", {"TITLE=long", "COMMENT=" + std::string(size, 'a')});
  std::vector<page_layout> pages;
  pages.push_back({.serial = 1, .flags = first_page_flag, .packets = {head_packet()}});
  constexpr size_t page_bytes = 255 * 255;
  uint32_t sequence = 1;
  size_t at = 0;
  for (; tags.size() - at > page_bytes; at += page_bytes) {
    pages.push_back({.serial = 1,
                     .sequence = sequence++,
                     .granule = -1,
                     .flags = static_cast<unsigned char>(at > 0 ? continued_flag : 0),
                     .packets = {bytes(tags.begin() + at, tags.begin() + at + page_bytes)},
                     .last_unfinished = true});
  }
  pages.push_back({.serial = 1,
                   .sequence = sequence++,
                   .flags = static_cast<unsigned char>(at > 0 ? continued_flag : 0),
                   .packets = {bytes(tags.begin() + at, tags.end())}});
  pages.push_back({.serial = 1,
                   .sequence = sequence,
                   .granule = 960 + 312,
                   .flags = last_page_flag,
                   .packets = {audio_packet()}});
  return build_pages(pages);
}

// The folder of every test here: a file with a comment of 24 MiB, and a
// tree of many small inputs (empty files and a few real ones, Theora among
// them, for which korrin-check loads libtheora and all it needs as it
// meets the first setup header).
struct limit_inputs {
  scratch_folder folder;
  limit_inputs() {
    folder.write("long.opus", file_with_long_comment(24 << 20));
    for (int i = 0; i < 1000; ++i) folder.write("tree/empty" + std::to_string(i) + ".opus", {});
    const std::string data = KORRIN_TEST_DATA;
    for (const char* name :
         {"opus-tags-picture-libopusenc.opus", "damaged-bitflip.opus",
          "opus-chained-2links-libopusenc.opus", "theora-80x48-ffmpeg-libtheora.ogv",
          "damaged-theora-setup-header.ogv"}) {
      std::filesystem::copy_file(data + "/" + name, folder.path + "/tree/" + name);
    }
  }
};

limit_inputs& inputs() {
  static limit_inputs made;  // removed as the test program ends
  return made;
}

// The findings and verdicts a run's output shows, one string each, to be
// compared with an unlimited run's: in JSON Lines, code, path and offset of
// each warning and error; in the gcc form, each line.
std::set<std::string> faults_of(const std::string& form, const std::string& out) {
  std::set<std::string> faults;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (form == "gcc") {
      faults.insert(line);
    } else if (form == "jsonl") {
      const nlohmann::json record = nlohmann::json::parse(line, nullptr, false);
      if (record.is_discarded() || record.value("type", "") != "finding") continue;
      if (record.value("severity", "") == "info") continue;
      faults.insert(record.value("code", "") + " " + record.value("path", "") + " " +
                    record["offset"].dump());
    }
  }
  return faults;
}

using form_and_inputs = std::tuple<std::string, int>;

class MemoryLimit : public ::testing::TestWithParam<form_and_inputs> {};

TEST_P(MemoryLimit, OutputStaysWholeAndTheStatusHonest) {
  SKIP_WHERE_NO_LIMIT_APPLIES();
  const std::string form = std::get<0>(GetParam());
  std::vector<std::string> args = {"-f", form, "-S", "info"};
  if (std::get<1>(GetParam()) == 0) {
    args.insert(args.end(), {"-j", "2", "long.opus", "long.opus"});
  } else {
    args.insert(args.end(), {"-r", "-j", "4", "tree"});
  }
  const std::string folder = inputs().folder.path;
  const limited_run full = run_limited(KORRIN_CHECK_BINARY, args, folder, RLIM_INFINITY);
  ASSERT_EQ(full.signal, 0);
  ASSERT_NE(full.status, 3) << full.err;
  const std::set<std::string> full_faults = faults_of(form, full.out);
  for (const rlim_t limit : limits) {
    SCOPED_TRACE(std::to_string(limit / mib) + " MiB");
    const limited_run run = run_limited(KORRIN_CHECK_BINARY, args, folder, limit);
    ASSERT_EQ(run.signal, 0) << run.err;
    ASSERT_GE(run.status, 0);
    ASSERT_LE(run.status, 3);
    if (form == "jsonl") {
      std::istringstream lines(run.out);
      for (std::string line; std::getline(lines, line);) {
        EXPECT_FALSE(nlohmann::json::parse(line, nullptr, false).is_discarded()) << line;
      }
    }
    if (form == "sarif" && !run.out.empty()) {
      EXPECT_FALSE(nlohmann::json::parse(run.out, nullptr, false).is_discarded());
    }
    if (run.status != 3) {
      // Nothing ran out: nothing may differ.
      EXPECT_EQ(run.status, full.status);
      EXPECT_TRUE(run.out == full.out)
          << "the output differs without exit status 3:\n"
          << run.out.substr(0, 2000) << "\nstandard error: " << run.err;
      continue;
    }
    // A shortage is told as one: every fault shown is one the file has, or
    // the shortage itself.
    for (const std::string& fault : faults_of(form, run.out)) {
      if (fault.find("file.out_of_memory") != std::string::npos) continue;
      EXPECT_TRUE(full_faults.count(fault) > 0) << "a fault the file does not have: " << fault;
    }
    if (form == "jsonl") {
      const bool told = run.out.find("\"code\":\"file.out_of_memory\"") != std::string::npos ||
                        run.out.find("\"verdict\":\"unreadable\"") != std::string::npos ||
                        run.err.find("memory ran out") != std::string::npos;
      EXPECT_TRUE(told) << "exit status 3 without a word of the shortage";
    }
  }
}

INSTANTIATE_TEST_SUITE_P(EveryForm, MemoryLimit,
                         ::testing::Combine(::testing::Values("jsonl", "gcc", "sarif", "text"),
                                            ::testing::Values(0, 1)),
                         [](const ::testing::TestParamInfo<form_and_inputs>& info) {
                           return std::get<0>(info.param) +
                                  (std::get<1>(info.param) == 0 ? "LongComment" : "ManyInputs");
                         });

// korrin tells a shortage in the words it has for one, never leaving a
// stream that memory could not hold to pass for an empty one.
TEST(KorrinMemoryLimit, ShortageIsToldAsOne) {
  SKIP_WHERE_NO_LIMIT_APPLIES();
  const std::string folder = inputs().folder.path;
  const limited_run full = run_limited(KORRIN_BINARY, {"long.opus"}, folder, RLIM_INFINITY);
  ASSERT_EQ(full.status, 0) << full.err;
  for (const rlim_t limit : limits) {
    SCOPED_TRACE(std::to_string(limit / mib) + " MiB");
    const limited_run run = run_limited(KORRIN_BINARY, {"long.opus"}, folder, limit);
    ASSERT_EQ(run.signal, 0) << run.err;
    if (run.out == full.out) continue;
    // The error of a stream or a read memory ran out for, the warning of a
    // comment it ran out for, or a message that could not be written.
    const bool told =
        run.out.find("ERROR: Out of memory while reading \"long.opus\".\n") != std::string::npos ||
        run.out.find("\"(out of memory)\": (out of memory)\n") != std::string::npos ||
        run.err.find("Cannot allocate memory") != std::string::npos;
    EXPECT_TRUE(told) << run.out;
    EXPECT_NE(run.status, 0);
  }
}

}  // namespace
}  // namespace korrin::testing
