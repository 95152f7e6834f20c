#include "fix/page_source.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace korrin {
namespace {

// Read in blocks of 1 MiB: large enough that a read costs little beside the
// checksums, small enough to keep memory low.
constexpr int32_t block_size = 1 << 20;

int32_t read_at(int fd, unsigned char* at, int64_t size, int64_t offset, int64_t* got) {
  *got = 0;
  while (*got < size) {
    const ssize_t n = pread(fd, at + *got, static_cast<size_t>(size - *got), offset + *got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    *got += n;
  }
  return 0;
}

// The length of the page of sound structure whose header is at offset, if
// it ends by end; 0 otherwise.
int64_t sound_at(int fd, int64_t offset, int64_t end, int32_t* error) {
  unsigned char header[page_min_header_size + 255];
  const int64_t room =
      end - offset < int64_t{sizeof header} ? end - offset : int64_t{sizeof header};
  int64_t got = 0;
  *error = read_at(fd, header, room, offset, &got);
  if (*error != 0 || got < page_min_header_size) return 0;
  if (std::memcmp(header, "OggS", 4) != 0 || header[4] != 0) return 0;
  const int32_t segments = header[26];
  if (got < page_min_header_size + segments) return 0;
  int64_t length = page_min_header_size + segments;
  for (int32_t i = 0; i < segments; ++i) length += header[page_min_header_size + i];
  return length <= end - offset ? length : 0;
}

// Whether the pages of sound structure from offset on reach the end of the
// gap, or a page whose checksum holds, with nothing else between: only then
// are the pages before them kept as pages, so that a repair that keeps them
// finds them the same way again. A chain found good is remembered, so that
// a long one is walked once.
int32_t chain_reaches(page_source* source, int64_t offset, int64_t end, int32_t* reaches) {
  *reaches = 0;
  if (offset >= source->chain_good_from && offset <= source->chain_good_until) {
    *reaches = 1;
    return 0;
  }
  std::vector<unsigned char> page;
  int64_t at = offset;
  while (at < end) {
    int32_t error = 0;
    const int64_t length = sound_at(source->fd, at, end, &error);
    if (error != 0) return error;
    if (length == 0) return 0;
    page.resize(static_cast<size_t>(length));
    int64_t got = 0;
    error = read_at(source->fd, page.data(), length, at, &got);
    if (error != 0) return error;
    if (got != length) return EIO;
    page_view view;
    view.header_at = page.data();
    view.header_size = page_min_header_size + page[26];
    view.body_at = view.header_at + view.header_size;
    view.body_size = static_cast<int32_t>(length - view.header_size);
    if (page_compute_checksum(view) == page_stored_checksum(view)) break;
    at += length;
  }
  source->chain_good_from = offset;
  source->chain_good_until = at;
  *reaches = 1;
  return 0;
}

// Whether a page whose checksum holds begins within the bytes after their
// first and ends by their end: bytes of sound structure whose checksum
// fails and that hold such a page are no page, since a synchroniser that
// starts anywhere before that page catches it and passes them over, and so
// would a second look at a repaired file that kept them.
int32_t holds_a_sound_page(const unsigned char* bytes, int64_t length) {
  for (int64_t k = 1; k + page_min_header_size <= length; ++k) {
    // Of any version: the synchroniser catches those too.
    if (std::memcmp(bytes + k, "OggS", 4) != 0) continue;
    const int32_t segments = bytes[k + 26];
    if (k + page_min_header_size + segments > length) continue;
    int64_t size = page_min_header_size + segments;
    for (int32_t i = 0; i < segments; ++i) size += bytes[k + page_min_header_size + i];
    if (k + size > length) continue;
    page_view view;
    view.header_at = bytes + k;
    view.header_size = page_min_header_size + segments;
    view.body_at = view.header_at + view.header_size;
    view.body_size = static_cast<int32_t>(size - view.header_size);
    if (page_compute_checksum(view) == page_stored_checksum(view)) return 1;
  }
  return 0;
}

// The next thing in the gap from source->gap_pos to source->gap_end: a page
// whose checksum holds (one the synchroniser passed over while it waited
// for a page that never ended), a page of sound structure whose checksum
// fails and that ends where the gap or another sound page begins, or the
// junk up to the first of them.
int32_t next_in_gap(page_source* source, source_event* event) {
  const int64_t start = source->gap_pos;
  const int64_t end = source->gap_end;
  unsigned char block[65536 + 3];
  for (int64_t at = start; at + page_min_header_size <= end;) {
    const int64_t want = end - at < int64_t{sizeof block} ? end - at : int64_t{sizeof block};
    int64_t got = 0;
    int32_t error = read_at(source->fd, block, want, at, &got);
    if (error != 0) return error;
    if (got < 4) break;
    for (int64_t i = 0; i + 4 <= got; ++i) {
      if (std::memcmp(block + i, "OggS", 4) != 0) continue;
      const int64_t c = at + i;
      const int64_t length = sound_at(source->fd, c, end, &error);
      if (error != 0) return error;
      if (length == 0) continue;
      source->unsound_bytes.resize(static_cast<size_t>(length));
      int64_t read = 0;
      error = read_at(source->fd, source->unsound_bytes.data(), length, c, &read);
      if (error != 0) return error;
      if (read != length) return EIO;
      page_view view;
      view.header_at = source->unsound_bytes.data();
      view.header_size = page_min_header_size + source->unsound_bytes[26];
      view.body_at = view.header_at + view.header_size;
      view.body_size = static_cast<int32_t>(length - view.header_size);
      const int32_t holds = page_compute_checksum(view) == page_stored_checksum(view);
      int32_t bounded = 0;
      if (!holds && !holds_a_sound_page(source->unsound_bytes.data(), length)) {
        error = chain_reaches(source, c + length, end, &bounded);
        if (error != 0) return error;
      }
      if (holds || bounded) {
        // The junk before it goes out whole first; the page is read again
        // at the next call.
        if (c > start) {
          *event = {source_junk, start, c - start, nullptr};
          source->gap_pos = c;
          return 0;
        }
        *event = {holds ? source_page : source_unsound, c, length, source->unsound_bytes.data()};
        source->gap_pos = c + length;
        return 0;
      }
    }
    if (got < want) break;
    at += got - 3;  // a pattern across two blocks is seen in the second
  }
  *event = {source_junk, start, end - start, nullptr};
  source->gap_pos = end;
  return 0;
}

// Feeds the synchroniser until it yields a page or the input ends.
int32_t catch_page(page_source* source) {
  for (;;) {
    page_view page;
    const int32_t found = page_sync_seek(&source->sync, &page);
    if (found > 0) {
      source->page = page;
      source->held_page = 1;
      return 0;
    }
    if (found < 0) continue;
    if (source->at_end) return 0;
    unsigned char* room = page_sync_reserve(&source->sync, block_size);
    if (room == nullptr) return ENOMEM;
    int64_t got = 0;
    const int32_t error = read_at(source->fd, room, block_size, source->read_to, &got);
    if (error != 0) return error;
    if (got == 0) {
      source->at_end = 1;
      continue;
    }
    if (page_sync_commit(&source->sync, static_cast<int32_t>(got)) != 0) return EIO;
    source->read_to += got;
  }
}

}  // namespace

page_source::~page_source() { page_sync_release(&sync); }

int32_t source_open(page_source* source, int fd) {
  page_sync_release(&source->sync);
  page_sync_init(&source->sync);
  source->fd = fd;
  source->read_to = 0;
  source->position = 0;
  source->at_end = 0;
  source->error = 0;
  source->held_page = 0;
  source->gap_pos = 0;
  source->gap_end = 0;
  source->chain_good_from = 0;
  source->chain_good_until = -1;
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  source->size = st.st_size;
  return 0;
}

source_event source_next(page_source* source) {
  if (source->error != 0) return {source_error, source->position, 0, nullptr};
  for (;;) {
    if (source->gap_pos < source->gap_end) {
      source_event event;
      const int32_t error = next_in_gap(source, &event);
      if (error != 0) {
        source->error = error;
        return {source_error, source->gap_pos, 0, nullptr};
      }
      source->position = event.offset + event.length;
      return event;
    }
    if (source->held_page) {
      source->held_page = 0;
      const page_view& page = source->page;
      const int64_t length = int64_t{page.header_size} + page.body_size;
      source_event event{source_page, page.offset, length, page.header_at};
      if (page.body_at != page.header_at + page.header_size) {
        source->page_copy.assign(page.header_at, page.header_at + page.header_size);
        source->page_copy.insert(source->page_copy.end(), page.body_at,
                                 page.body_at + page.body_size);
        event.bytes = source->page_copy.data();
      }
      source->position = page.offset + length;
      return event;
    }
    if (source->at_end && source->position >= source->size) {
      return {source_end, source->position, 0, nullptr};
    }
    const int32_t error = catch_page(source);
    if (error != 0) {
      source->error = error;
      return {source_error, source->position, 0, nullptr};
    }
    source->gap_pos = source->position;
    source->gap_end = source->held_page ? source->page.offset : source->size;
    if (!source->held_page && source->gap_pos >= source->gap_end) {
      source->position = source->size;
      return {source_end, source->position, 0, nullptr};
    }
  }
}

}  // namespace korrin
