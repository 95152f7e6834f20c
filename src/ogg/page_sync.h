// Page synchroniser: turns an arbitrary byte stream into whole,
// checksum-verified Ogg pages, handed out in place as page_views, and counts
// the bytes it has to drop on the way.
#ifndef KORRIN_OGG_PAGE_SYNC_H_
#define KORRIN_OGG_PAGE_SYNC_H_

#include <cstdint>

#include "ogg/heap_block.h"
#include "ogg/page.h"

namespace korrin {

// The synchroniser. The empty record is the empty state. Holds input bytes
// from buffer[read_pos] to buffer[data_end]; bytes before read_pos have been
// handed out as pages or dropped and leave the buffer at the next reserve.
struct page_sync {
  heap_block<unsigned char> buffer;
  int32_t capacity = 0;
  int32_t data_end = 0;
  int32_t read_pos = 0;
  // Sizes of the page whose header has been read but whose body is not yet
  // complete; both 0 when there is none.
  int32_t pending_header_size = 0;
  int32_t pending_body_size = 0;
  // Bytes handed out as pages or dropped since the start of the input: the
  // input offset of buffer[read_pos].
  int64_t consumed = 0;
};

// Sets every field to zero. A null synchroniser is ignored. Returns 0.
int32_t page_sync_init(page_sync* sync);

// Frees the buffer and leaves the synchroniser empty, as if just initialised.
// A null synchroniser is ignored. Returns 0.
int32_t page_sync_release(page_sync* sync);

// Returns room for up to size bytes at buffer + data_end, or null when memory
// ran out, which releases the synchroniser (all held input is lost).
// Invalidates every page_view handed out before.
[[nodiscard]] unsigned char* page_sync_reserve(page_sync* sync, int32_t size);

// Records count bytes written into the reserved room. Returns 0, or -1 when
// data_end + count would exceed the capacity (nothing changes then).
int32_t page_sync_commit(page_sync* sync, int32_t count);

// Looks for the next page. Returns its length (header + body) when a page was
// captured (and fills page, offset included, unless it is null), 0 when more
// input is needed, and minus the number of bytes dropped while looking for a
// page: those are the bytes just before sync->consumed, so the dropped run
// starts at sync->consumed minus their number.
[[nodiscard]] int32_t page_sync_seek(page_sync* sync, page_view* page);

}  // namespace korrin

#endif  // KORRIN_OGG_PAGE_SYNC_H_
