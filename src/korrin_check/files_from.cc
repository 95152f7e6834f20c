/*
 * Splits the bytes of a descriptor into names and gives each to a callback once it is complete.
 * read_file_list fills one fixed buffer again and again and looks for separators in it; take_bytes
 * gathers the pieces in a list_reader that outlasts each read, so a name may span several, and
 * hand_on empties it at each separator.
 */
#include "korrin_check/files_from.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

namespace korrin {
namespace {

inline constexpr size_t list_read_size = 64 * 1024;

struct list_reader {
  void (*add)(void* context, std::string&& name) = nullptr;
  void* context = nullptr;
  std::string name;  // the name read so far, up to longest_listed_name bytes
  file_list_end end;
};

void hand_on(list_reader* reader) {
  if (reader->name.empty()) return;
  std::string name = std::move(reader->name);
  reader->name = std::string();
  if (name == "-") name = "./-";
  ++reader->end.names;
  reader->add(reader->context, std::move(name));
}

// Bytes past the limit are dropped: with 65,530 held and 100 arriving, room is 6 and 94 are lost.
void take_bytes(list_reader* reader, const char* at, size_t size) {
  const size_t room = longest_listed_name - std::min(reader->name.size(), longest_listed_name);
  reader->name.append(at, std::min(size, room));
}

}  // namespace

file_list_end read_file_list(int fd, int32_t null_separated,
                             void (*add)(void* context, std::string&& name), void* context) {
  list_reader reader;
  reader.add = add;
  reader.context = context;
  const char separator = null_separated ? '\0' : '\n';
  std::unique_ptr<char[]> buffer(new char[list_read_size]);
  int64_t line = 1;
  for (;;) {
    const ssize_t got = read(fd, buffer.get(), list_read_size);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      reader.end.read_error = errno != 0 ? errno : EIO;
      break;
    }
    if (got == 0) break;
    const char* at = buffer.get();
    size_t left = static_cast<size_t>(got);
    while (left > 0) {
      const char* stop = static_cast<const char*>(std::memchr(at, separator, left));
      const size_t part = stop != nullptr ? static_cast<size_t>(stop - at) : left;
      // Only the current line's part is searched, so a NUL further on in the buffer does not hold
      // back the names before it.
      if (!null_separated && std::memchr(at, '\0', part) != nullptr) {
        reader.end.nul_line = line;
        return reader.end;  // the names before this line are handed on already
      }
      take_bytes(&reader, at, part);
      if (stop == nullptr) break;
      hand_on(&reader);
      ++line;
      at = stop + 1;
      left -= part + 1;
    }
  }
  // After a failed read the name gathered so far may be incomplete, so it is dropped.
  if (reader.end.read_error == 0) hand_on(&reader);
  return reader.end;
}

}  // namespace korrin
