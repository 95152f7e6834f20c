#include "korrin_check/check_program.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace korrin::testing {
namespace {

std::string read_all(int fd) {
  std::string s;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    s.append(buf, static_cast<size_t>(n));
  }
  return s;
}

}  // namespace

scratch_folder::scratch_folder() {
  std::string pattern =
      (std::filesystem::temp_directory_path() / "korrin-check-test-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path = pattern;
}

scratch_folder::~scratch_folder() {
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

std::string scratch_folder::write(const std::string& relative, const bytes& content) const {
  const std::filesystem::path full = std::filesystem::path(path) / relative;
  std::filesystem::create_directories(full.parent_path());
  std::FILE* f = std::fopen(full.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot write " + full.string());
  if (!content.empty()) std::fwrite(content.data(), 1, content.size(), f);
  std::fclose(f);
  return full.string();
}

run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& cwd, const std::string& input) {
  // A program that exits before reading all its input must not end the test.
  std::signal(SIGPIPE, SIG_IGN);
  int in_pipe[2], out_pipe[2], err_pipe[2];
  if (pipe(in_pipe) != 0 || pipe(out_pipe) != 0 || pipe(err_pipe) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t pid = fork();
  if (pid == 0) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    dup2(in_pipe[0], 0);
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}) {
      close(fd);
    }
    std::vector<std::string> words = args;
    std::string name = program;
    std::vector<char*> argv{name.data()};
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  close(in_pipe[0]);
  close(out_pipe[1]);
  close(err_pipe[1]);
  std::thread writer([&] {
    size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = ::write(in_pipe[1], input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(in_pipe[1]);
  });
  run_result result;
  std::thread err_reader([&] { result.err = read_all(err_pipe[0]); });
  result.out = read_all(out_pipe[0]);
  err_reader.join();
  writer.join();
  close(out_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

run_result run_check_with_output(const std::vector<std::string>& args, output_target target,
                                 const std::string& cwd) {
  int out_fd = -1;
  int reader = -1;  // the pipe's reading end, for first_line_then_closed
  if (target == output_target::full_device) {
    out_fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
  } else {
    int out_pipe[2];
    if (pipe2(out_pipe, O_CLOEXEC) == 0) {
      if (target == output_target::first_line_then_closed) {
        reader = out_pipe[0];
      } else {
        close(out_pipe[0]);
      }
      out_fd = out_pipe[1];
    }
  }
  int err_pipe[2];
  if (out_fd < 0 || pipe(err_pipe) != 0) throw std::runtime_error("no output for the program");
  const pid_t pid = fork();
  if (pid == 0) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    std::signal(SIGPIPE, target == output_target::closed_pipe_signal ? SIG_DFL : SIG_IGN);
    const int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    dup2(out_fd, 1);
    dup2(err_pipe[1], 2);
    close(err_pipe[0]);
    close(err_pipe[1]);
    std::vector<std::string> words = args;
    std::string name = KORRIN_CHECK_BINARY;
    std::vector<char*> argv{name.data()};
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execv(name.c_str(), argv.data());
    _exit(127);
  }
  close(out_fd);
  close(err_pipe[1]);
  run_result result;
  if (reader >= 0) {
    for (char c = 0; c != '\n' && read(reader, &c, 1) == 1;) result.out.push_back(c);
    close(reader);
  }
  result.err = read_all(err_pipe[0]);
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

run_result run_check_on_terminal(const std::vector<std::string>& args, const std::string& cwd) {
  int controller = -1;
  int terminal = -1;
  if (openpty(&controller, &terminal, nullptr, nullptr, nullptr) != 0)
    throw std::runtime_error("openpty failed");
  // Raw mode: no line end is turned into CR LF on the way out.
  termios mode{};
  if (tcgetattr(terminal, &mode) != 0) throw std::runtime_error("tcgetattr failed");
  cfmakeraw(&mode);
  if (tcsetattr(terminal, TCSANOW, &mode) != 0) throw std::runtime_error("tcsetattr failed");
  int err_pipe[2];
  if (pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid == 0) {
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    const int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    dup2(terminal, 1);
    dup2(err_pipe[1], 2);
    for (int fd : {controller, terminal, err_pipe[0], err_pipe[1]}) close(fd);
    std::vector<std::string> words = args;
    std::string name = KORRIN_CHECK_BINARY;
    std::vector<char*> argv{name.data()};
    for (auto& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    execv(name.c_str(), argv.data());
    _exit(127);
  }
  close(terminal);
  close(err_pipe[1]);
  run_result result;
  std::thread err_reader([&] { result.err = read_all(err_pipe[0]); });
  // The terminal's end shows as EIO once the program has gone.
  result.out = read_all(controller);
  err_reader.join();
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  result.out += read_all(controller);  // whatever came after the first end
  close(controller);
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

std::vector<std::string> source_lines(const std::string& relative) {
  std::ifstream in(std::string(KORRIN_SOURCE_DIR) + "/" + relative);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::string unroff(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s.compare(i, 2, "\\-") == 0) {
      out += '-';
      ++i;
    } else if (s.compare(i, 2, "\\e") == 0) {
      out += '\\';
      ++i;
    } else if (s.compare(i, 2, "\\&") == 0) {
      ++i;
    } else if (s.compare(i, 4, "\\(aq") == 0) {
      out += '\'';
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

bytes clean_flac_file() {
  return build_pages({
      {.serial = 42, .flags = first_page_flag, .packets = {text("\177FLAC")}},
      {.serial = 42, .sequence = 1, .flags = last_page_flag, .packets = {filled(10, 0x11)}},
  });
}

bytes unended_flac_file() {
  return build_pages({
      {.serial = 42, .flags = first_page_flag, .packets = {text("\177FLAC")}},
      {.serial = 42, .sequence = 1, .packets = {filled(10, 0x11)}},
  });
}

bytes not_ogg_file() { return text("not an Ogg file at all\n"); }

}  // namespace korrin::testing
