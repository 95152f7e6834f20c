// Inputs that are not regular files: standard input, a named pipe, a
// folder, a missing file and an unreadable one.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

#include "robustness/in_process_scan.h"
#include "support/page_builder.h"

namespace korrin::testing {
namespace {

std::string data_path(const std::string& name) {
  return std::string(KORRIN_TEST_DATA) + "/" + name;
}

// The report with the file's name changed wherever it is quoted: the
// "Processing file" line and, for a file without Ogg data, the error.
std::string renamed(std::string report, const std::string& from, const std::string& to) {
  const std::string quoted_from = "\"" + from + "\"";
  const std::string quoted_to = "\"" + to + "\"";
  EXPECT_EQ(report.find("Processing file " + quoted_from), 0u);
  for (size_t at = 0; (at = report.find(quoted_from, at)) != std::string::npos;) {
    report.replace(at, quoted_from.size(), quoted_to);
    at += quoted_to.size();
  }
  return report;
}

// Runs korrin through the shell on /dev/stdin, with standard input either
// redirected from path or a pipe that cat writes path into.
run_result run_korrin_on_stdin(const std::string& path, bool through_pipe) {
  const std::string korrin = korrin_shell_command() + " /dev/stdin 2>/dev/null";
  const std::string command =
      through_pipe ? "cat '" + path + "' | " + korrin : "exec " + korrin + " < '" + path + "'";
  std::FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  run_result result;
  result.out = read_to_end(pipe);
  const int status = pclose(pipe);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128;
  return result;
}

// The private folder that write_temp_file writes to.
std::string temp_folder_path() {
  return std::filesystem::path(write_temp_file({}, "placeholder")).parent_path().string();
}

constexpr const char* streamed_files[] = {
    "opus-stereo-48k-gstreamer.opus",  // larger than one read block
    "damaged-bitflip.opus",
    "mux-opus-vorbis-ffmpeg.ogg",
    "not-ogg-random.bin",
};

TEST(InputKinds, StandardInputGivesTheFilesReport) {
  for (const char* name : streamed_files) {
    SCOPED_TRACE(name);
    const run_result from_file = run_korrin({data_path(name)});
    for (bool through_pipe : {false, true}) {
      SCOPED_TRACE(through_pipe ? "pipe" : "redirection");
      const run_result from_stdin = run_korrin_on_stdin(data_path(name), through_pipe);
      EXPECT_EQ(from_stdin.out, renamed(from_file.out, data_path(name), "/dev/stdin"));
      EXPECT_EQ(from_stdin.status, from_file.status);
    }
  }
}

TEST(InputKinds, NamedPipeGivesTheFilesReport) {
  const std::string fifo = temp_folder_path() + "/pipe.opus";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const char* name : streamed_files) {
    SCOPED_TRACE(name);
    const bytes content = read_test_file(name);
    // The writer blocks in open until korrin opens the pipe for reading.
    std::thread writer([&] {
      const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      if (fd < 0) return;
      for (size_t done = 0; done < content.size();) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      close(fd);
    });
    const run_result from_pipe = run_korrin({fifo});
    writer.join();
    const run_result from_file = run_korrin({data_path(name)});
    EXPECT_EQ(from_pipe.out, renamed(from_file.out, data_path(name), fifo));
    EXPECT_EQ(from_pipe.status, from_file.status);
  }
}

TEST(InputKinds, FolderAndMissingFileDrawTheirMessages) {
  const std::string folder = temp_folder_path();
  const std::string subfolder = folder + "/folder.opus";
  std::filesystem::create_directory(subfolder);
  const std::string missing = folder + "/missing.opus";
  struct input_case {
    std::string name;
    std::string path;
    std::string out;
  };
  const input_case cases[] = {
      {"folder", subfolder,
       "Processing file \"" + subfolder + "\"...\n\nError reading input file \"" + subfolder +
           "\": Is a directory\nERROR: No Ogg data found in file \"" + subfolder +
           "\".\nInput probably not Ogg.\n"},
      {"missing file", missing,
       "Error opening input file \"" + missing + "\": No such file or directory\n"},
  };
  for (const input_case& c : cases) {
    SCOPED_TRACE(c.name);
    const run_result result = run_korrin({c.path});
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.status, 1);
  }
}

TEST(InputKinds, UnreadableFileDrawsTheOpenError) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  const std::string path =
      write_temp_file(read_test_file("opus-mono-8k-ffmpeg-libopus.opus"), "unreadable.opus");
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  const run_result result = run_korrin({path});
  EXPECT_EQ(result.out, "Error opening input file \"" + path + "\": Permission denied\n");
  EXPECT_EQ(result.status, 1);
}

}  // namespace
}  // namespace korrin::testing
