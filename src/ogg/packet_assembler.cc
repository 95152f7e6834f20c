#include "ogg/packet_assembler.h"

#include <algorithm>
#include <cstring>

#include "ogg/wrapping.h"

namespace korrin {
namespace {

constexpr int64_t max_size = INT32_MAX;

// Makes room for needed more entries, keeping one slot free beyond them.
// Returns 0, or -1 after releasing the assembler when memory ran out or the
// count would not fit a 32-bit signed size.
int32_t reserve_segment_slots(packet_assembler* a, int32_t needed) {
  if (int64_t{a->segment_capacity} - needed > a->segment_count) return 0;
  // The first block is cut to the first page's need: a file may open a great
  // many streams that never get past their first page, and each keeps its
  // block to the end of the file.
  const int32_t slack = a->segment_capacity == 0 ? 1 : 32;
  int64_t wanted = int64_t{a->segment_count} + needed + slack;
  if (int64_t{a->segment_capacity} + needed > max_size) {
    packet_assembler_release(a);
    return -1;
  }
  // Geometric growth keeps a stream of many small pages from copying its
  // entries over and over.
  int64_t capacity = std::min(std::max(wanted, int64_t{a->segment_capacity} * 2), max_size);
  if (!resize_block(a->segment_values, static_cast<size_t>(capacity)) ||
      !resize_block(a->segment_granules, static_cast<size_t>(capacity)) ||
      !resize_block(a->segment_offsets, static_cast<size_t>(capacity))) {
    packet_assembler_release(a);
    return -1;
  }
  a->segment_capacity = static_cast<int32_t>(capacity);
  return 0;
}

// Makes room for size more bytes in the store. Returns 0, or -1 after
// releasing the assembler.
int32_t reserve_store(packet_assembler* a, int32_t size) {
  if (int64_t{a->store_capacity} - size > a->store_end) return 0;
  if (int64_t{a->store_capacity} + size > max_size) {
    packet_assembler_release(a);
    return -1;
  }
  // As for the segment entries, the first block holds just the first page's
  // body (rounded up to 64 bytes); later growth adds slack and doubles.
  int64_t wanted =
      a->store_capacity == 0 ? (int64_t{size} + 63) / 64 * 64 : int64_t{a->store_end} + size + 1024;
  int64_t capacity = std::min(std::max(wanted, int64_t{a->store_capacity} * 2), max_size);
  if (!resize_block(a->store, static_cast<size_t>(capacity))) {
    packet_assembler_release(a);
    return -1;
  }
  a->store_capacity = static_cast<int32_t>(capacity);
  return 0;
}

// Handed-out data leaves the store lazily, in one move per page.
void compact(packet_assembler* a) {
  if (a->store_read_pos != 0) {
    a->store_end -= a->store_read_pos;
    if (a->store_end != 0) {
      std::memmove(a->store.get(), a->store.get() + a->store_read_pos,
                   static_cast<size_t>(a->store_end));
    }
    a->store_read_pos = 0;
  }
  if (a->segment_read_pos != 0) {
    int32_t keep = a->segment_count - a->segment_read_pos;
    if (keep != 0) {
      std::memmove(a->segment_values.get(), a->segment_values.get() + a->segment_read_pos,
                   static_cast<size_t>(keep) * sizeof(uint32_t));
      std::memmove(a->segment_granules.get(), a->segment_granules.get() + a->segment_read_pos,
                   static_cast<size_t>(keep) * sizeof(int64_t));
      std::memmove(a->segment_offsets.get(), a->segment_offsets.get() + a->segment_read_pos,
                   static_cast<size_t>(keep) * sizeof(int64_t));
    }
    a->segment_count -= a->segment_read_pos;
    a->complete_segments -= a->segment_read_pos;
    a->segment_read_pos = 0;
  }
}

}  // namespace

int32_t packet_assembler_init(packet_assembler* assembler, int32_t serial) {
  if (assembler == nullptr) return -1;
  *assembler = packet_assembler{};
  assembler->serial = serial;
  assembler->ready = true;
  return 0;
}

int32_t packet_assembler_release(packet_assembler* assembler) {
  if (assembler != nullptr) *assembler = packet_assembler{};
  return 0;
}

int32_t packet_assembler_add_page(packet_assembler* a, const page_view& page) {
  if (a == nullptr || !a->ready) return -1;
  // Compaction comes before any check, so a refused page also invalidates
  // the packet views handed out before it.
  compact(a);
  const unsigned char* header = page.header_at;
  if (page_serial(page) != a->serial) return -1;
  if (header[4] != 0) return -1;
  const int32_t lacing_count = header[26];
  const unsigned char* lacing = header + page_min_header_size;
  if (reserve_segment_slots(a, lacing_count + 1) != 0) return -1;

  const int32_t sequence = page_sequence(page);
  if (sequence != a->expected_sequence) {
    // The unfinished packet's rest was on the lost pages: drop its bytes,
    // which are the last ones in the store.
    for (int32_t i = a->complete_segments; i < a->segment_count; ++i)
      a->store_end -= static_cast<int32_t>(a->segment_values[i] & 0xFF);
    a->segment_count = a->complete_segments;
    // Right after a page numbered 2^32 - 2 every number is taken as a gap,
    // but no hole is queued for it.
    if (a->expected_sequence != -1) {
      a->segment_values[a->segment_count] = gap_marker;
      a->segment_granules[a->segment_count] = -1;
      a->segment_offsets[a->segment_count] = page.offset;
      a->segment_count += 1;
      a->complete_segments += 1;
    }
  }

  int32_t first = 0;
  bool mark_start = page_starts_stream(page) != 0;
  const unsigned char* body = page.body_at;
  int32_t body_size = page.body_size;
  if ((header[5] & page_flag_continued) &&
      (a->segment_count == 0 || a->segment_values[a->segment_count - 1] == gap_marker)) {
    // The packet this page continues has been lost: skip its remainder.
    while (first < lacing_count) {
      int32_t value = lacing[first++];
      body += value;
      body_size -= value;
      if (value < 255) break;
    }
    mark_start = false;
  }

  if (body_size != 0) {
    if (reserve_store(a, body_size) != 0) return -1;
    std::memcpy(a->store.get() + a->store_end, body, static_cast<size_t>(body_size));
    a->store_end += body_size;
  }

  // The counts are kept in locals: the entries are 32-bit values the
  // compiler must otherwise take to overlap the record's own counts.
  uint32_t* values = a->segment_values.get();
  int64_t* granules = a->segment_granules.get();
  int64_t* offsets = a->segment_offsets.get();
  const int64_t page_offset = page.offset;
  int32_t count = a->segment_count;
  int32_t last_closed = -1;
  if (first < lacing_count && mark_start) {
    values[count] = lacing[first] | starts_stream_bit;
    granules[count] = -1;
    offsets[count] = page_offset;
    if (lacing[first] != 255) last_closed = count;
    count += 1;
    first += 1;
  }
  for (int32_t i = first; i < lacing_count; ++i) {
    const uint32_t value = lacing[i];
    values[count] = value;
    granules[count] = -1;
    offsets[count] = page_offset;
    if (value != 255) last_closed = count;
    count += 1;
  }
  a->segment_count = count;
  if (last_closed >= 0) {
    a->complete_segments = last_closed + 1;
    granules[last_closed] = page_granule(page);
  }
  if (page_ends_stream(page) && count > 0) values[count - 1] |= ends_stream_bit;
  a->expected_sequence = wrapping_add(sequence, 1);
  return 0;
}

}  // namespace korrin
