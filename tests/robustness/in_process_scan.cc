#include "robustness/in_process_scan.h"

#include <unistd.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "cli/report.h"
#include "scan/scan_file.h"

namespace korrin::testing {
namespace {

// Points standard output at fd for the lifetime of the object, with every
// message channel switched on, and puts everything back afterwards.
class stdout_redirect {
 public:
  explicit stdout_redirect(int fd)
      : saved_fd_(dup(STDOUT_FILENO)),
        saved_info_(info_enabled),
        saved_warnings_(warnings_enabled) {
    if (saved_fd_ < 0) throw std::runtime_error("dup failed");
    std::fflush(stdout);
    dup2(fd, STDOUT_FILENO);
    info_enabled = 1;
    warnings_enabled = 1;
  }
  ~stdout_redirect() {
    std::fflush(stdout);
    dup2(saved_fd_, STDOUT_FILENO);
    close(saved_fd_);
    info_enabled = saved_info_;
    warnings_enabled = saved_warnings_;
  }
  stdout_redirect(const stdout_redirect&) = delete;
  stdout_redirect& operator=(const stdout_redirect&) = delete;

 private:
  int saved_fd_;
  int saved_info_;
  int saved_warnings_;
};

}  // namespace

scan_outcome scan_in_process(const std::vector<unsigned char>& content, const std::string& name) {
  // fmemopen wants a writable, non-null buffer even for no bytes at all.
  std::vector<unsigned char> copy(content);
  copy.push_back(0);
  std::FILE* input = fmemopen(copy.data(), content.size(), "rb");
  std::FILE* capture = std::tmpfile();
  if (input == nullptr || capture == nullptr) throw std::runtime_error("cannot set up a scan");
  scan_outcome outcome;
  {
    stdout_redirect redirect(fileno(capture));
    file_flawed = 0;
    scan_stream(input, name.c_str());
    outcome.flawed = file_flawed;
  }
  std::fclose(input);
  std::rewind(capture);
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, capture)) > 0;)
    outcome.out.append(buffer, n);
  std::fclose(capture);
  return outcome;
}

scan_outcome scan_file_in_process(const std::string& path) {
  std::FILE* capture = std::tmpfile();
  if (capture == nullptr) throw std::runtime_error("cannot set up a scan");
  scan_outcome outcome;
  {
    stdout_redirect redirect(fileno(capture));
    file_flawed = 0;
    scan_file(path.c_str());
    outcome.flawed = file_flawed;
  }
  std::rewind(capture);
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, capture)) > 0;)
    outcome.out.append(buffer, n);
  std::fclose(capture);
  return outcome;
}

int scan_streaming(std::FILE* input, const std::string& name,
                   const std::function<void(std::FILE* output)>& sink) {
  int ends[2];
  if (pipe(ends) != 0) throw std::runtime_error("pipe failed");
  std::FILE* output = fdopen(ends[0], "rb");
  if (output == nullptr) throw std::runtime_error("fdopen failed");
  std::thread reader([&] { sink(output); });
  int flawed = 0;
  {
    stdout_redirect redirect(ends[1]);
    close(ends[1]);  // standard output now holds the only write end
    file_flawed = 0;
    scan_stream(input, name.c_str());
    flawed = file_flawed;
  }
  reader.join();
  std::fclose(output);
  return flawed;
}

std::vector<unsigned char> read_test_file(const std::string& name) {
  std::ifstream in(std::string(KORRIN_TEST_DATA) + "/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read test file " + name);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>());
}

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace korrin::testing
