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
// A gap is searched for a chain of unsound pages from at most this many
// capture patterns, so that bytes full of "OggS" cost a bounded time.
constexpr int32_t gap_candidates = 64;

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

// Whether the bytes from start to end are a chain of pages of sound
// structure that ends exactly at end; their lengths go to lengths.
int32_t sound_chain(int fd, int64_t start, int64_t end, std::vector<int64_t>* lengths,
                    int32_t* error) {
  lengths->clear();
  unsigned char header[page_min_header_size + 255];
  for (int64_t at = start; at < end;) {
    const int64_t room = end - at < int64_t{sizeof header} ? end - at : int64_t{sizeof header};
    int64_t got = 0;
    *error = read_at(fd, header, room, at, &got);
    if (*error != 0 || got < page_min_header_size) return 0;
    if (std::memcmp(header, "OggS", 4) != 0 || header[4] != 0) return 0;
    const int32_t segments = header[26];
    if (got < page_min_header_size + segments) return 0;
    int64_t length = page_min_header_size + segments;
    for (int32_t i = 0; i < segments; ++i) length += header[page_min_header_size + i];
    if (length > end - at) return 0;
    lengths->push_back(length);
    at += length;
  }
  return 1;
}

// Splits the gap from start to end into junk and unsound pages: the first
// capture pattern from which a chain of sound pages reaches end exactly
// begins the pages; everything before it is junk.
int32_t split_gap(page_source* source, int64_t start, int64_t end) {
  source->gap.clear();
  source->gap_next = 0;
  if (start >= end) return 0;
  std::vector<int64_t> lengths;
  int64_t chain_at = -1;
  int32_t tried = 0;
  unsigned char block[65536 + 3];
  for (int64_t at = start; at + page_min_header_size <= end && tried < gap_candidates;) {
    const int64_t want = end - at < int64_t{sizeof block} ? end - at : int64_t{sizeof block};
    int64_t got = 0;
    const int32_t error = read_at(source->fd, block, want, at, &got);
    if (error != 0) return error;
    if (got < 4) break;
    for (int64_t i = 0; i + 4 <= got && tried < gap_candidates; ++i) {
      if (std::memcmp(block + i, "OggS", 4) != 0) continue;
      ++tried;
      int32_t chain_error = 0;
      if (sound_chain(source->fd, at + i, end, &lengths, &chain_error)) {
        chain_at = at + i;
        break;
      }
      if (chain_error != 0) return chain_error;
    }
    if (chain_at >= 0 || got < want) break;
    at += got - 3;  // a pattern across two blocks is seen in the second
  }
  const int64_t junk_end = chain_at >= 0 ? chain_at : end;
  if (junk_end > start) source->gap.push_back({source_junk, start, junk_end - start, nullptr});
  if (chain_at >= 0) {
    int64_t at = chain_at;
    for (int64_t length : lengths) {
      source->gap.push_back({source_unsound, at, length, nullptr});
      at += length;
    }
  }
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

int32_t sound_page_length(const unsigned char* data, int64_t size) {
  if (size < page_min_header_size) return 0;
  if (std::memcmp(data, "OggS", 4) != 0 || data[4] != 0) return 0;
  const int32_t segments = data[26];
  if (size < page_min_header_size + segments) return 0;
  int64_t length = page_min_header_size + segments;
  for (int32_t i = 0; i < segments; ++i) length += data[page_min_header_size + i];
  return length <= size ? static_cast<int32_t>(length) : 0;
}

int32_t source_open(page_source* source, int fd) {
  page_sync_release(&source->sync);
  page_sync_init(&source->sync);
  source->fd = fd;
  source->read_to = 0;
  source->position = 0;
  source->at_end = 0;
  source->error = 0;
  source->held_page = 0;
  source->gap.clear();
  source->gap_next = 0;
  struct stat st;
  if (fstat(fd, &st) != 0) return errno;
  source->size = st.st_size;
  return 0;
}

source_event source_next(page_source* source) {
  if (source->error != 0) return {source_error, source->position, 0, nullptr};
  for (;;) {
    if (source->gap_next < source->gap.size()) {
      source_event event = source->gap[source->gap_next++];
      if (event.kind == source_unsound) {
        source->unsound_bytes.resize(static_cast<size_t>(event.length));
        int64_t got = 0;
        const int32_t error =
            read_at(source->fd, source->unsound_bytes.data(), event.length, event.offset, &got);
        if (error != 0 || got != event.length) {
          source->error = error != 0 ? error : EIO;
          return {source_error, event.offset, 0, nullptr};
        }
        event.bytes = source->unsound_bytes.data();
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
    int32_t error = catch_page(source);
    const int64_t gap_end = source->held_page ? source->page.offset : source->size;
    if (error == 0) error = split_gap(source, source->position, gap_end);
    if (error != 0) {
      source->error = error;
      return {source_error, source->position, 0, nullptr};
    }
    if (!source->held_page && source->gap.empty()) {
      source->position = source->size;
      return {source_end, source->position, 0, nullptr};
    }
  }
}

}  // namespace korrin
