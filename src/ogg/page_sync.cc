#include "ogg/page_sync.h"

#include <algorithm>
#include <cstring>

namespace korrin {
namespace {

// The smallest buffer worth having, so a run of small pages rarely needs a
// compaction; a reader's larger blocks grow it past this at once.
constexpr int64_t min_sync_capacity = 1 << 16;

unsigned char* held_bytes(page_sync* sync) {
  return sync->region != nullptr ? sync->region : sync->buffer.get();
}

// The checksum of the page of size bytes at start, which lies at the
// synchroniser's input offset: listed pages are known to hold, and are
// given their pieces' folds where the reader took them.
bool checksum_holds(page_sync* sync, page_view* page, int32_t size) {
  const int64_t at = sync->consumed;
  while (sync->verified_next < sync->verified_count &&
         sync->verified[sync->verified_next].offset < at) {
    sync->verified_next += 1;
  }
  if (sync->verified_next < sync->verified_count) {
    const verified_page& listed = sync->verified[sync->verified_next];
    if (listed.offset == at && listed.size == size) {
      if (listed.folds_at >= 0 && sync->verified_folds != nullptr) {
        page->piece_folds = sync->verified_folds + listed.folds_at;
        page->folding = sync->folding;
      }
      return true;
    }
  }
  return page_compute_checksum(*page) == page_stored_checksum(*page);
}

// The packet pieces of a page whose lacing values are these: one for each
// value below 255, and one for a run of 255s that ends the table.
int32_t piece_count(const unsigned char* lacing, int32_t count) {
  int32_t pieces = 0;
  for (int32_t i = 0; i < count; ++i) pieces += lacing[i] != 255;
  return pieces + (count > 0 && lacing[count - 1] == 255);
}

// Writes folding's fold of each packet piece of page to folds.
void fold_pieces(const page_view& page, const piece_folding& folding, uint32_t* folds) {
  const unsigned char* lacing = page.header_at + page_min_header_size;
  const int32_t count = page.header_at[26];
  const unsigned char* body = page.body_at;
  int32_t run = 0;
  for (int32_t i = 0; i < count; ++i) {
    run += lacing[i];
    if (lacing[i] == 255 && i + 1 < count) continue;
    *folds++ = folding.fold(body, run);
    body += run;
    run = 0;
  }
}

// Frames the page that the available bytes at start would begin: 1 when a
// capture pattern stands there and the header with its lacing values is
// all there, with *header_size (lacing included) and *body_size (the sum of
// the lacing values) set; 0 when the bytes end before that; -1 when no
// capture pattern stands at start. The sizes are written only for 1. The
// body itself may still run past the bytes.
int32_t frame_page(const unsigned char* start, int32_t available, int32_t* header_size,
                   int32_t* body_size) {
  if (available < page_min_header_size) return 0;
  if (std::memcmp(start, "OggS", 4) != 0) return -1;
  const int32_t header = page_min_header_size + start[26];
  if (available < header) return 0;
  int32_t body = 0;
  for (int32_t i = page_min_header_size; i < header; ++i) body += start[i];
  *header_size = header;
  *body_size = body;
  return 1;
}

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
  if (sync->region != nullptr) {
    // Back from the caller's region: the held bytes move into the buffer.
    const int32_t held = sync->data_end - sync->read_pos;
    const int64_t wanted = std::max(int64_t{held} + size + 4096, min_sync_capacity);
    if (wanted > sync->buffer_size) {
      if (wanted > INT32_MAX || !resize_block(sync->buffer, static_cast<size_t>(wanted))) {
        page_sync_release(sync);
        return nullptr;
      }
      sync->buffer_size = static_cast<int32_t>(wanted);
    }
    if (held > 0) {
      std::memcpy(sync->buffer.get(), sync->region + sync->read_pos, static_cast<size_t>(held));
    }
    sync->region = nullptr;
    sync->capacity = sync->buffer_size;
    sync->read_pos = 0;
    sync->data_end = held;
  }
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
  // The first buffer also holds a page more than asked for. A reader that
  // reserves a block only once it has committed the last one then never
  // sees the buffer move: what is held back between its blocks is less than
  // a page, the start of a page not yet whole. Room never written costs no
  // memory.
  const int64_t first = sync->capacity == 0 ? needed + page_max_size : 0;
  int64_t capacity = std::max({needed, first, min_sync_capacity, int64_t{sync->capacity} * 2});
  capacity = std::min<int64_t>(capacity, INT32_MAX);
  if (needed > INT32_MAX || !resize_block(sync->buffer, static_cast<size_t>(capacity))) {
    page_sync_release(sync);  // all held input is lost; the caller sees null
    return nullptr;
  }
  sync->capacity = static_cast<int32_t>(capacity);
  sync->buffer_size = sync->capacity;
  return sync->buffer.get() + sync->data_end;
}

int32_t page_sync_continue_in(page_sync* sync, unsigned char* region, int32_t headroom,
                              int32_t region_size) {
  if (sync == nullptr || region == nullptr || headroom < 0 || region_size < headroom) return -1;
  const int32_t held = sync->data_end - sync->read_pos;
  if (held > headroom) return -1;
  if (held > 0) {
    std::memmove(region + (headroom - held), held_bytes(sync) + sync->read_pos,
                 static_cast<size_t>(held));
  }
  sync->region = region;
  sync->capacity = region_size;
  sync->read_pos = headroom - held;
  sync->data_end = headroom;
  return 0;
}

void page_sync_expect_verified(page_sync* sync, const verified_page* pages, int32_t count) {
  page_sync_expect_verified(sync, pages, count, nullptr, nullptr);
}

void page_sync_expect_verified(page_sync* sync, const verified_page* pages, int32_t count,
                               const uint32_t* folds, const piece_folding* folding) {
  if (sync == nullptr) return;
  sync->verified = count > 0 ? pages : nullptr;
  sync->verified_count = pages != nullptr ? std::max(count, 0) : 0;
  sync->verified_next = 0;
  const bool with_folds = folds != nullptr && folding != nullptr;
  sync->verified_folds = with_folds ? folds : nullptr;
  sync->folding = with_folds ? folding : nullptr;
}

int32_t page_find_verified(const unsigned char* data, int32_t size, int64_t offset,
                           verified_page* pages, int32_t room) {
  return page_find_verified(data, size, offset, pages, room, nullptr, nullptr, 0);
}

int32_t page_find_verified(const unsigned char* data, int32_t size, int64_t offset,
                           verified_page* pages, int32_t room, const piece_folding* folding,
                           uint32_t* folds, int32_t folds_room) {
  const bool taking = folding != nullptr && folding->fold != nullptr && folds != nullptr;
  int32_t folds_used = 0;
  int32_t count = 0;
  int32_t pos = 0;
  while (count < room && size - pos >= page_min_header_size) {
    const void* next = std::memchr(data + pos, 'O', static_cast<size_t>(size - pos));
    if (next == nullptr) break;
    pos = static_cast<int32_t>(static_cast<const unsigned char*>(next) - data);
    const unsigned char* start = data + pos;
    const int32_t available = size - pos;
    if (available < page_min_header_size) break;
    // A start whose page runs past the bytes may be a false one: the search
    // goes on past it.
    int32_t header_size = 0;
    int32_t body_size = 0;
    if (frame_page(start, available, &header_size, &body_size) != 1 ||
        available - header_size < body_size) {
      pos += 1;
      continue;
    }
    const page_view page{start, header_size, start + header_size, body_size, offset + pos};
    if (page_compute_checksum(page) != page_stored_checksum(page)) {
      pos += 1;
      continue;
    }
    verified_page& listed = pages[count++];
    listed = verified_page{offset + pos, header_size + body_size};
    if (taking) {
      const int32_t pieces = piece_count(start + page_min_header_size, start[26]);
      if (pieces <= folds_room - folds_used) {
        fold_pieces(page, *folding, folds + folds_used);
        listed.folds_at = folds_used;
        folds_used += pieces;
      }
    }
    pos += header_size + body_size;
  }
  return count;
}

int32_t page_sync_commit(page_sync* sync, int32_t count) {
  if (sync == nullptr || count < 0) return -1;
  if (count > sync->capacity - sync->data_end) return -1;
  sync->data_end += count;
  return 0;
}

int32_t page_sync_seek(page_sync* sync, page_view* page) {
  if (sync == nullptr) return 0;
  unsigned char* const bytes = held_bytes(sync);
  if (bytes == nullptr) return 0;
  unsigned char* start = bytes + sync->read_pos;
  int32_t available = sync->data_end - sync->read_pos;
  // A page's sizes are kept while its body is not yet all there, so its
  // lacing values are summed once.
  if (sync->pending_header_size == 0) {
    const int32_t framed =
        frame_page(start, available, &sync->pending_header_size, &sync->pending_body_size);
    if (framed < 0) goto drop;
    if (framed == 0) return 0;
  }
  {
    int32_t page_size = sync->pending_header_size + sync->pending_body_size;
    if (available < page_size) return 0;
    page_view found{start, sync->pending_header_size, start + sync->pending_header_size,
                    sync->pending_body_size, sync->consumed};
    // A fuzz build may take every checksum as good, so that mutated pages
    // reach the stream logic instead of being dropped.
#ifndef KORRIN_FUZZ_ACCEPT_ANY_CHECKSUM
    if (!checksum_holds(sync, &found, page_size)) goto drop;
#endif
    if (page != nullptr) *page = found;
    // The next page's header and lacing values are read next; fetched now,
    // they arrive while this page is taken apart.
    if (sync->data_end - sync->read_pos >= page_size + 2 * 64) {
      __builtin_prefetch(start + page_size);
      __builtin_prefetch(start + page_size + 64);
      __builtin_prefetch(start + page_size + 128);
    }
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
                          ? static_cast<int32_t>(static_cast<const unsigned char*>(next) - bytes)
                          : sync->data_end;
    int32_t dropped = new_pos - sync->read_pos;
    sync->read_pos = new_pos;
    sync->consumed += dropped;
    return -dropped;
  }
}

}  // namespace korrin
