#include "korrin_check/open_path.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>

namespace korrin {

int open_any_length(const std::string& path, int flags) {
  const int fd = open(path.c_str(), flags);
  if (fd >= 0 || errno != ENAMETOOLONG) return fd;
  // PATH_MAX counts the terminating zero: a part holds at most PATH_MAX - 1
  // bytes. Each folder part ends with its slash, so "/" alone opens the
  // root and the next part is relative to the folder opened.
  constexpr size_t longest = PATH_MAX - 1;
  int folder = AT_FDCWD;
  size_t at = 0;
  while (path.size() - at > longest) {
    const size_t slash = path.rfind('/', at + longest - 1);
    if (slash == std::string::npos || slash < at) {
      if (folder != AT_FDCWD) close(folder);
      errno = ENAMETOOLONG;
      return -1;
    }
    const std::string part = path.substr(at, slash + 1 - at);
    // O_PATH: passing through a folder needs only the right to search it,
    // as for open(2) itself, not the right to read it.
    const int next = openat(folder, part.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    const int saved = errno;
    if (folder != AT_FDCWD) close(folder);
    if (next < 0) {
      errno = saved;
      return -1;
    }
    folder = next;
    at = slash + 1;
  }
  const int opened = openat(folder, path.c_str() + at, flags);
  const int saved = errno;
  if (folder != AT_FDCWD) close(folder);
  errno = saved;
  return opened;
}

}  // namespace korrin
