// Page synchroniser: turns an arbitrary byte stream into whole,
// checksum-verified Ogg pages, handed out in place as page_views, and counts
// the bytes it has to drop on the way.
#ifndef KORRIN_OGG_PAGE_SYNC_H_
#define KORRIN_OGG_PAGE_SYNC_H_

#include <cstdint>

#include "base/heap_block.h"
#include "ogg/page.h"

namespace korrin {

// The longest page there can be: a full header and 255 segments of 255.
inline constexpr int32_t page_max_size = page_min_header_size + 255 + 255 * 255;

// A page known to be whole and checksum-verified: where it starts in the
// input, and its length (header and body).
struct verified_page {
  int64_t offset = 0;
  int32_t size = 0;
  // Where the folds of its packet pieces begin among those the finder wrote
  // (page_find_verified); -1 when none were taken.
  int32_t folds_at = -1;
};

// The synchroniser. The empty record is the empty state. Holds input bytes
// from bytes[read_pos] to bytes[data_end], bytes being the caller's region
// (page_sync_continue_in) where there is one and its own buffer otherwise;
// bytes before read_pos have been handed out as pages or dropped and leave
// at the next reserve or continue_in.
struct page_sync {
  heap_block<unsigned char> buffer;
  int32_t buffer_size = 0;
  unsigned char* region = nullptr;  // not owned
  int32_t capacity = 0;             // of the region where there is one, else buffer_size
  int32_t data_end = 0;
  int32_t read_pos = 0;
  // Sizes of the page whose header has been read but whose body is not yet
  // complete; both 0 when there is none.
  int32_t pending_header_size = 0;
  int32_t pending_body_size = 0;
  // Bytes handed out as pages or dropped since the start of the input: the
  // input offset of bytes[read_pos].
  int64_t consumed = 0;
  // Pages listed as verified (page_sync_expect_verified), in order of
  // offset; those before verified_next lie behind the input taken.
  const verified_page* verified = nullptr;
  int32_t verified_count = 0;
  int32_t verified_next = 0;
  // The folds of the listed pages' pieces and what they are, handed to each
  // listed page taken that has them (page_view::piece_folds).
  const uint32_t* verified_folds = nullptr;
  const piece_folding* folding = nullptr;
};

// Sets every field to zero. A null synchroniser is ignored. Returns 0.
int32_t page_sync_init(page_sync* sync);

// Frees the buffer and leaves the synchroniser empty, as if just initialised.
// A null synchroniser is ignored. Returns 0.
int32_t page_sync_release(page_sync* sync);

// Returns room for up to size bytes in the synchroniser's own buffer, just
// past the bytes it holds (which move there from a region), or null when
// memory ran out, which releases the synchroniser (all held input is lost).
// Invalidates every page_view handed out before.
[[nodiscard]] unsigned char* page_sync_reserve(page_sync* sync, int32_t size);

// Goes on in a region of the caller's: the bytes held and not yet handed out
// are copied to end at region + headroom, and the input continues from
// there, committed with page_sync_commit up to region + region_size. A
// synchroniser asks for more input only while it holds less than one page,
// so headroom of page_max_size always has room. The region is not owned; it
// must stay readable, its bytes unchanged, until the next continue_in or
// reserve or the release. Returns 0, or -1 when the held bytes do not fit
// the headroom, or region_size is below headroom (nothing changes then).
// Invalidates every page_view handed out before.
int32_t page_sync_continue_in(page_sync* sync, unsigned char* region, int32_t headroom,
                              int32_t region_size);

// Tells the synchroniser which pages ahead are already known to be whole
// and checksum-verified, in order of offset: a page found at a listed offset
// with the listed length is taken without computing its checksum again.
// The list is not copied; it must stay valid until the next call, which
// replaces it (null and 0 for none), or the release. With folds, a listed
// page taken whose folds_at is not -1 is handed out with its pieces' folds,
// from folds + folds_at on, taken under folding; folds must stay valid as long.
void page_sync_expect_verified(page_sync* sync, const verified_page* pages, int32_t count);
void page_sync_expect_verified(page_sync* sync, const verified_page* pages, int32_t count,
                               const uint32_t* folds, const piece_folding* folding);

// Finds the pages that lie whole in the size bytes at data, which start at
// input offset offset: from each byte where a capture pattern begins a page
// whose checksum holds, the chain of pages that follow it, resuming the
// search one byte past a start that fails. Writes at most room of them to
// pages, in order, and returns how many; size / page_min_header_size + 1
// entries are always room enough. Reads the bytes only.
int32_t page_find_verified(const unsigned char* data, int32_t size, int64_t offset,
                           verified_page* pages, int32_t room);

// As page_find_verified, and also takes folding->fold of each packet piece of
// each page found (a run of lacing values closed by a value below 255 or by
// the end of the table), writing them to folds in order: a page's folds
// begin at its folds_at. Pages whose folds no longer fit the folds_room
// entries are listed with folds_at -1. A null folding takes no fold.
int32_t page_find_verified(const unsigned char* data, int32_t size, int64_t offset,
                           verified_page* pages, int32_t room, const piece_folding* folding,
                           uint32_t* folds, int32_t folds_room);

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
