// Whole-program tests of a run that ends before its last input: on SIGINT or
// SIGTERM, and when its output can no longer be written. The output then
// ends on a whole record (a SARIF log closed), holding the inputs before a
// point exactly as the whole run writes them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "korrin_check/check_program.h"
#include "support/page_builder.h"
#include "support/sanitizers.h"

namespace korrin::testing {
namespace {

using json = nlohmann::json;

// Files of every kind, under folder/name, names of differing lengths so
// that records do not line up with the output's buffers.
void write_tree(const scratch_folder& folder, const std::string& name, int32_t files) {
  for (int32_t i = 0; i < files; ++i) {
    const bytes content = i % 3 == 0   ? clean_flac_file()
                          : i % 3 == 1 ? unended_flac_file()
                                       : not_ogg_file();
    folder.write(name + "/f" + std::to_string(1000 + i) + std::string(i % 17, 'x') + ".opus",
                 content);
  }
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// korrin-check started from cwd with its standard output into the file at
// out (made empty) and standard error to /dev/null.
pid_t start_check(const std::vector<std::string>& args, const std::string& cwd,
                  const std::string& out) {
  const int out_fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (out_fd < 0) throw std::runtime_error("cannot open " + out);
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(127);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(out_fd, 1);
    dup2(null, 2);
    std::vector<std::string> words = args;
    std::string name = KORRIN_CHECK_BINARY;
    std::vector<char*> argv{name.data()};
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execv(name.c_str(), argv.data());
    _exit(127);
  }
  close(out_fd);
  return pid;
}

// The status as a shell shows it: 128 and the signal for a program that a
// signal ended.
int status_of(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The same, for a program that may open the FIFO at fifo after its test has
// let go of it: each writer opened and closed at once lets a reader blocked
// in its open go on, and read the FIFO's end.
int status_releasing(pid_t pid, const std::string& fifo) {
  for (;;) {
    int status = 0;
    if (waitpid(pid, &status, WNOHANG) == pid) {
      return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    const int writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (writer >= 0) close(writer);
    sched_yield();
  }
}

// Whether out ends where an input's part of full ends: full goes on with
// the next input's first record, or ends there.
bool at_input_end(const std::string& form, const std::string& full, size_t at) {
  if (at == full.size()) return true;
  const std::string next = form == "jsonl" ? "{\"type\":\"file\"" : "Processing file \"";
  return full.compare(at, next.size(), next) == 0;
}

// The results of a SARIF log, each as its rule and its place.
std::vector<std::string> sarif_results(const std::string& log) {
  const json parsed = json::parse(log);
  std::vector<std::string> results;
  for (const json& result : parsed["runs"][0]["results"]) {
    results.push_back(result["ruleId"].get<std::string>() + " " + result["locations"].dump());
  }
  return results;
}

// The inputs: a tree, a FIFO that the test holds open, a second tree. The
// run cannot end before the test lets go of the FIFO, which it does only
// after the signal; so the signal always finds the run going, and with one
// job it always comes before the second tree is begun.
TEST(CheckStop, SignalEndsTheOutputOnAWholeRecord) {
  scratch_folder folder;
  write_tree(folder, "first", 120);
  write_tree(folder, "second", 120);
  const std::string fifo = folder.path + "/held.opus";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* form;
    const char* jobs;
    int signal;
  } cases[] = {
      {"jsonl", "1", SIGTERM}, {"text", "1", SIGINT},  {"sarif", "1", SIGTERM},
      {"jsonl", "4", SIGINT},  {"text", "4", SIGTERM}, {"sarif", "4", SIGINT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.form) + " -j " + c.jobs + " signal " + std::to_string(c.signal));
    const std::vector<std::string> first_and_held = {"-j", c.jobs,  "-f",       c.form,
                                                     "-r", "first", "held.opus"};
    std::vector<std::string> all = first_and_held;
    all.push_back("second");
    // The whole runs, the FIFO at its end as soon as the run opens it.
    auto whole = [&](const std::vector<std::string>& args) {
      const std::string out = folder.path + "/whole.out";
      const pid_t pid = start_check(args, folder.path, out);
      const int writer = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      if (writer >= 0) close(writer);
      EXPECT_LT(status_of(pid), 128);
      return read_file(out);
    };
    const std::string whole_first = whole(first_and_held);
    const std::string whole_all = whole(all);

    const int held = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_GE(held, 0);
    const std::string out = folder.path + "/stopped.out";
    const int watch = inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    std::ofstream(out).close();
    ASSERT_GE(inotify_add_watch(watch, out.c_str(), IN_MODIFY), 0);
    const pid_t pid = start_check(all, folder.path, out);
    // Once the output has begun, the signal.
    struct stat info {};
    while (stat(out.c_str(), &info) == 0 && info.st_size == 0) {
      char event[sizeof(inotify_event) + 256];
      if (read(watch, event, sizeof event) <= 0) break;
    }
    close(watch);
    kill(pid, c.signal);
    close(held);
    EXPECT_EQ(status_releasing(pid, fifo), 128 + c.signal);
    const std::string stopped = read_file(out);
    if (std::string(c.form) == "sarif") {
      const std::vector<std::string> results = sarif_results(stopped);
      const std::vector<std::string> all_results = sarif_results(whole_all);
      ASSERT_LE(results.size(), all_results.size());
      EXPECT_TRUE(std::equal(results.begin(), results.end(), all_results.begin()));
      if (std::string(c.jobs) == "1") {
        EXPECT_LE(results.size(), sarif_results(whole_first).size());
      }
      continue;
    }
    // The inputs before a point, as the whole run writes them.
    ASSERT_FALSE(stopped.empty());
    ASSERT_LE(stopped.size(), whole_all.size());
    EXPECT_EQ(whole_all.compare(0, stopped.size(), stopped), 0) << stopped;
    EXPECT_TRUE(at_input_end(c.form, whole_all, stopped.size())) << stopped;
    if (std::string(c.jobs) == "1") {
      EXPECT_LE(stopped.size(), whole_first.size());
    }
  }
}

// Whether the program catches SIGTERM (/proc/PID/status, SigCgt); a program
// that has ended catches nothing.
bool catches_sigterm(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0) {
      const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return (mask >> (SIGTERM - 1)) & 1;
    }
  }
  return false;
}

TEST(CheckStop, SecondSignalEndsTheProgramAtOnce) {
  if (!std::string(KORRIN_EMULATOR).empty()) {
    GTEST_SKIP() << "the emulator catches every signal itself";
  }
#if defined(KORRIN_TEST_THREAD_SANITIZED)
  GTEST_SKIP() << "ThreadSanitizer keeps its own handlers in place, so the kernel never shows "
                  "the default action restored";
#endif
  scratch_folder folder;
  const std::string fifo = folder.path + "/held.opus";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const pid_t pid = start_check({"held.opus"}, folder.path, folder.path + "/out");
  // Open for writing once the program has opened it to read, so past its
  // start, where it catches the signals; held open and never written, the
  // scan then waits for it for ever.
  const int held = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  EXPECT_TRUE(catches_sigterm(pid));
  kill(pid, SIGTERM);
  // Once taken, the first signal leaves the default action in place; a
  // program that never restores it fails the test, not hangs it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (catches_sigterm(pid) && std::chrono::steady_clock::now() < deadline) sched_yield();
  EXPECT_FALSE(catches_sigterm(pid));
  // It only asked the run to stop at the input's end.
  int status = 0;
  EXPECT_EQ(waitpid(pid, &status, WNOHANG), 0);
  kill(pid, SIGINT);
  EXPECT_EQ(status_of(pid), 128 + SIGINT);
  close(held);
}

// With SIGPIPE ignored, a reader that has gone shows as a failed write: the
// run begins no further input and says so with status 3. A FIFO named after
// the tree tells whether the run ever reached it: a writer's open of it
// returns only once a reader has opened it. The tree's output is many times
// what the pipe holds, so a run of one job is still writing the tree when
// its reader goes, however late; a run of several is held to the reader
// that is gone from the start, which it meets at its first write.
TEST(CheckStop, FailedWriteEndsTheRun) {
  scratch_folder folder;
  write_tree(folder, "tree", 2000);
  const std::string fifo = folder.path + "/last.opus";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    const char* jobs;
    output_target target;
  } cases[] = {
      {"1", output_target::first_line_then_closed},
      {"1", output_target::closed_pipe},
      {"4", output_target::closed_pipe},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("-j ") + c.jobs);
    std::atomic<int32_t> program_done{0};
    std::atomic<int32_t> reached{0};
    std::thread writer([&] {
      const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      if (program_done.load() == 0) reached.store(1);
      if (fd >= 0) close(fd);
    });
    const run_result r =
        run_check_with_output({"-j", c.jobs, "-r", "tree", "last.opus"}, c.target, folder.path);
    program_done.store(1);
    // The test's own reader lets the writer go, if the run never did.
    const int unblock = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.join();
    if (unblock >= 0) close(unblock);
    if (c.target == output_target::first_line_then_closed) {
      EXPECT_EQ(r.out.rfind("{\"type\":\"file\",\"path\":\"tree/f1000.opus\"", 0), 0u) << r.out;
    }
    EXPECT_EQ(r.err, "korrin-check: writing the output failed: Broken pipe\n");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(reached.load(), 0);
  }
}

}  // namespace
}  // namespace korrin::testing
