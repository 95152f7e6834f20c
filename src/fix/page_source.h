// The pages of a file for korrin-fix, read from a descriptor with pread(2)
// in large blocks, and what lies between them: each run of bytes the
// synchroniser passed over is searched again for the pages in it, those
// whose checksum holds (behind a false start the synchroniser waited on)
// and those whose structure is sound but whose checksum fails, and the
// bytes that are nothing at all.
#ifndef KORRIN_FIX_PAGE_SOURCE_H_
#define KORRIN_FIX_PAGE_SOURCE_H_

#include <cstdint>
#include <vector>

#include "ogg/page_sync.h"

namespace korrin {

inline constexpr int32_t source_end = 0;
inline constexpr int32_t source_page = 1;     // a page whose checksum holds
inline constexpr int32_t source_junk = 2;     // bytes that are no page
inline constexpr int32_t source_unsound = 3;  // a sound structure, a wrong checksum
inline constexpr int32_t source_error = -1;   // a read failed (source::error says why)

// One thing found in the input, in order of offset. For a page (and an
// unsound one), bytes holds its length of bytes, valid until the next
// source_next; for junk, bytes is null.
struct source_event {
  int32_t kind = source_end;
  int64_t offset = 0;
  int64_t length = 0;
  const unsigned char* bytes = nullptr;
};

struct page_source {
  int fd = -1;
  int64_t size = 0;  // the input's length, read at source_open
  page_sync sync;
  int64_t read_to = 0;   // input bytes handed to the synchroniser
  int64_t position = 0;  // input offset up to which events were handed out
  int32_t at_end = 0;
  int32_t error = 0;
  // The page the synchroniser caught, held back while the bytes before it
  // are handed out.
  int32_t held_page = 0;
  page_view page;
  // The part of the gap before the held page (or the end) still to hand
  // out.
  int64_t gap_pos = 0;
  int64_t gap_end = 0;
  // A chain of pages of sound structure known to reach a page whose
  // checksum holds, or the gap's end: its page boundaries lie from
  // chain_good_from to chain_good_until.
  int64_t chain_good_from = 0;
  int64_t chain_good_until = -1;
  std::vector<unsigned char> unsound_bytes;
  std::vector<unsigned char> page_copy;
  ~page_source();
};

// Starts reading fd (not owned) from offset 0. Returns 0, or an errno value.
int32_t source_open(page_source* source, int fd);

// The next event; source_end at the end of the input, source_error when a
// read failed.
source_event source_next(page_source* source);

}  // namespace korrin

#endif  // KORRIN_FIX_PAGE_SOURCE_H_
