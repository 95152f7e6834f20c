#include "base/read_full.h"

#include <sys/types.h>
#include <unistd.h>

#include <cerrno>

namespace korrin {

int64_t read_full(int descriptor, unsigned char* at, int64_t size, int64_t offset, int32_t* error) {
  int64_t got = 0;
  *error = 0;
  while (got < size) {
    const size_t wanted = static_cast<size_t>(size - got);
    const ssize_t n = offset == read_at_position
                          ? read(descriptor, at + got, wanted)
                          : pread(descriptor, at + got, wanted, static_cast<off_t>(offset + got));
    if (n > 0) {
      got += n;
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      *error = errno != 0 ? errno : EIO;
      break;
    }
  }
  return got;
}

}  // namespace korrin
