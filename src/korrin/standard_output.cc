#include "korrin/standard_output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace korrin {
namespace {

int32_t output_error = 0;  // errno of the first failed write; 0 while none failed

}  // namespace

void note_output_error(int32_t error) {
  if (output_error == 0) output_error = error;
}

void check_standard_output() {
  // The stream's error flag is set by the write that failed, whose errno
  // has not been overwritten yet when this runs right after it.
  if (output_error == 0 && std::ferror(stdout)) note_output_error(errno != 0 ? errno : EIO);
}

int32_t finish_standard_output(int32_t status) {
  check_standard_output();
  if (std::fflush(stdout) != 0) note_output_error(errno != 0 ? errno : EIO);
  check_standard_output();
  if (output_error == 0) return status;
  std::fprintf(stderr, "Error writing output: %s\n", std::strerror(output_error));
  return 1;
}

}  // namespace korrin
