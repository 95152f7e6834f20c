#include "support/output_run.h"

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <stdexcept>
#include <thread>

#include "support/page_builder.h"

#ifndef KORRIN_BINARY
#define KORRIN_BINARY "korrin"
#endif

namespace korrin::testing {
namespace {

// Reads fd to its end; a pseudo-terminal's end shows as EIO once the last
// process that held its other side has gone.
std::string read_to_end(int fd) {
  std::string s;
  char buf[65536];
  for (;;) {
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    s.append(buf, static_cast<size_t>(n));
  }
  return s;
}

// Forks korrin with out_fd as its standard output (closed in the parent
// afterwards; read_fd is closed in the child), and collects standard error
// and, when read_fd is not -1, what read_fd gives.
run_result run_with_output(int out_fd, int read_fd, const std::vector<std::string>& args,
                           const std::string& folder) {
  int err_pipe[2];
  if (pipe(err_pipe) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    if (!folder.empty() && chdir(folder.c_str()) != 0) _exit(127);
    std::signal(SIGPIPE, SIG_DFL);
    const int null_in = open("/dev/null", O_RDONLY);
    dup2(null_in, 0);
    dup2(out_fd, 1);
    dup2(err_pipe[1], 2);
    close(err_pipe[0]);
    if (read_fd >= 0) close(read_fd);
    exec_korrin(KORRIN_BINARY, args);  // in a cross build, behind the emulator
    _exit(127);
  }
  close(out_fd);
  close(err_pipe[1]);
  run_result result;
  std::thread err_reader([&] { result.err = read_to_end(err_pipe[0]); });
  if (read_fd >= 0) result.out = read_to_end(read_fd);
  err_reader.join();
  close(err_pipe[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (read_fd >= 0) {
    result.out += read_to_end(read_fd);  // whatever came after the first end
    close(read_fd);
  }
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return result;
}

}  // namespace

void open_raw_terminal(int* controller, int* terminal) {
  if (openpty(controller, terminal, nullptr, nullptr, nullptr) != 0)
    throw std::runtime_error("openpty failed");
  // Raw mode: no line end is turned into CR LF on the way out.
  termios mode{};
  if (tcgetattr(*terminal, &mode) != 0) throw std::runtime_error("tcgetattr failed");
  cfmakeraw(&mode);
  if (tcsetattr(*terminal, TCSANOW, &mode) != 0) throw std::runtime_error("tcsetattr failed");
}

void exec_program(const std::string& program, const std::vector<std::string>& args) {
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  execv(program.c_str(), argv.data());
  _exit(127);
}

run_result run_korrin_on_terminal(const std::vector<std::string>& args, const std::string& folder) {
  int controller = -1;
  int terminal = -1;
  open_raw_terminal(&controller, &terminal);
  return run_with_output(terminal, controller, args, folder);
}

run_result run_korrin_writing_to(const std::string& path, const std::vector<std::string>& args) {
  const int fd = open(path.c_str(), O_WRONLY);
  if (fd < 0) throw std::runtime_error("cannot open " + path);
  return run_with_output(fd, -1, args, "");
}

run_result run_korrin_into_closed_pipe(const std::vector<std::string>& args) {
  int out_pipe[2];
  if (pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
  close(out_pipe[0]);
  return run_with_output(out_pipe[1], -1, args, "");
}

std::string folder_of(const std::string& path) { return path.substr(0, path.rfind('/')); }

}  // namespace korrin::testing
