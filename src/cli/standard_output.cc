#include "cli/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "report/terminal_text.h"

namespace korrin {
namespace {

int output_error = 0;  // errno of the first failed write; 0 while none failed

void note_failure(int error) {
  if (output_error == 0) output_error = error != 0 ? error : EIO;
}

// Every message format is printable ASCII, tab and line feed, and every
// conversion but %s gives ASCII; korrin never sets a locale, so strerror's
// texts are ASCII too. Escaping the whole formatted message therefore
// changes exactly the bytes that came from a file or a file name: a C2 from
// the file never meets a continuation byte of korrin's own.
void write_escaped(const char* format, va_list args) {
  char small[1024];
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (length < 0) {  // longer than an int can count
    note_failure(errno);
    return;
  }
  if (static_cast<size_t>(length) < sizeof small) {
    write_terminal_text(stdout, reinterpret_cast<const unsigned char*>(small), length);
    return;
  }
  std::string large;
  try {
    large.resize(static_cast<size_t>(length));
  } catch (const std::bad_alloc&) {
    // Without the whole message it cannot be escaped, and it is not written
    // unescaped; the report is then incomplete, and says so at the end.
    note_failure(ENOMEM);
    return;
  }
  std::vsnprintf(large.data(), large.size() + 1, format, args);
  write_terminal_text(stdout, reinterpret_cast<const unsigned char*>(large.data()), length);
}

}  // namespace

int32_t escape_controls = 0;

void write_report_text(const char* format, va_list args) {
  if (escape_controls) {
    write_escaped(format, args);
  } else {
    std::vfprintf(stdout, format, args);
  }
  check_standard_output();
}

void print_report_text(const char* format, ...) {
  va_list args;
  va_start(args, format);
  write_report_text(format, args);
  va_end(args);
}

void check_standard_output() {
  // The stream's error flag is set by the write that failed, whose errno
  // has not been overwritten yet when this runs right after it.
  if (output_error == 0 && std::ferror(stdout)) note_failure(errno);
}

int32_t finish_standard_output(int32_t status) {
  check_standard_output();
  if (std::fflush(stdout) != 0) note_failure(errno);
  check_standard_output();
  if (output_error == 0) return status;
  std::fprintf(stderr, "Error writing output: %s\n", std::strerror(output_error));
  return 1;
}

}  // namespace korrin
