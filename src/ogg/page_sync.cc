#include "ogg/page_sync.h"

#include <algorithm>
#include <cstring>

namespace korrin {
namespace {

// The smallest buffer worth having, so a run of small pages rarely needs a
// compaction; a reader's larger blocks grow it past this at once.
constexpr int64_t min_sync_capacity = 1 << 16;

}  // namespace

int32_t page_sync_init(page_sync* sync) {
  if (sync != nullptr) *sync = page_sync{};
  return 0;
}

int32_t page_sync_release(page_sync* sync) {
  if (sync != nullptr) *sync = page_sync{};
  return 0;
}

unsigned char* page_sync_reserve(page_sync* sync, int32_t size) {
  if (sync == nullptr || size < 0) return nullptr;
  if (sync->capacity - sync->data_end >= size) return sync->buffer.get() + sync->data_end;
  // Consumed bytes leave the buffer only when the room asked for is short,
  // so each byte is moved at most once per buffer's worth of input.
  if (sync->read_pos > 0) {
    sync->data_end -= sync->read_pos;
    if (sync->data_end > 0) {
      std::memmove(sync->buffer.get(), sync->buffer.get() + sync->read_pos,
                   static_cast<size_t>(sync->data_end));
    }
    sync->read_pos = 0;
    if (sync->capacity - sync->data_end >= size) return sync->buffer.get() + sync->data_end;
  }
  int64_t needed = int64_t{size} + sync->data_end + 4096;
  int64_t capacity = std::max({needed, min_sync_capacity, int64_t{sync->capacity} * 2});
  capacity = std::min<int64_t>(capacity, INT32_MAX);
  if (needed > INT32_MAX || !resize_block(sync->buffer, static_cast<size_t>(capacity))) {
    page_sync_release(sync);  // all held input is lost; the caller sees null
    return nullptr;
  }
  sync->capacity = static_cast<int32_t>(capacity);
  return sync->buffer.get() + sync->data_end;
}

int32_t page_sync_commit(page_sync* sync, int32_t count) {
  if (sync == nullptr || count < 0) return -1;
  if (count > sync->capacity - sync->data_end) return -1;
  sync->data_end += count;
  return 0;
}

int32_t page_sync_seek(page_sync* sync, page_view* page) {
  if (sync == nullptr || sync->buffer == nullptr) return 0;
  unsigned char* start = sync->buffer.get() + sync->read_pos;
  int32_t available = sync->data_end - sync->read_pos;
  if (sync->pending_header_size == 0) {
    if (available < page_min_header_size) return 0;
    if (std::memcmp(start, "OggS", 4) != 0) goto drop;
    int32_t header_size = page_min_header_size + start[26];
    if (available < header_size) return 0;
    int32_t body_size = 0;
    for (int32_t i = page_min_header_size; i < header_size; ++i) body_size += start[i];
    sync->pending_body_size = body_size;
    sync->pending_header_size = header_size;
  }
  {
    int32_t page_size = sync->pending_header_size + sync->pending_body_size;
    if (available < page_size) return 0;
    page_view found{start, sync->pending_header_size, start + sync->pending_header_size,
                    sync->pending_body_size, sync->consumed};
    // A fuzz build may take every checksum as good, so that mutated pages
    // reach the stream logic instead of being dropped.
#ifndef KORRIN_FUZZ_ACCEPT_ANY_CHECKSUM
    if (page_compute_checksum(found) != page_stored_checksum(found)) goto drop;
#endif
    if (page != nullptr) *page = found;
    sync->read_pos += page_size;
    sync->consumed += page_size;
    sync->pending_header_size = 0;
    sync->pending_body_size = 0;
    return page_size;
  }
drop:
  // A damaged page is given up one byte past its start, so a page that lies
  // inside its bytes can still be found. Only the first letter of the capture
  // pattern is searched for; the next call tests the rest.
  sync->pending_header_size = 0;
  sync->pending_body_size = 0;
  {
    const void* next = std::memchr(start + 1, 'O', static_cast<size_t>(available - 1));
    int32_t new_pos = next != nullptr
                          ? static_cast<int32_t>(static_cast<const unsigned char*>(next) -
                                                 sync->buffer.get())
                          : sync->data_end;
    int32_t dropped = new_pos - sync->read_pos;
    sync->read_pos = new_pos;
    sync->consumed += dropped;
    return -dropped;
  }
}

}  // namespace korrin
