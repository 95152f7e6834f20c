#include "ogg/packet_assembler.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "ogg/page_sequence.h"

namespace korrin {
namespace {

// A hostile file may hold a great many streams each with packets queued.
static_assert(sizeof(queued_packet) <= 48, "a queued packet grew");

constexpr int64_t max_size = INT32_MAX;

// The entry arrays of the rule: room for needed more entries, keeping one
// slot free beyond them. Returns 0, or -1 after releasing the assembler when
// the count would not fit a 32-bit signed size.
int32_t reserve_rule_slots(packet_assembler* a, int32_t needed) {
  if (int64_t{a->rule_segment_capacity} - needed > a->rule_segment_count) return 0;
  if (a->rule_segment_capacity > max_size - needed) {
    packet_assembler_release(a);
    return -1;
  }
  int32_t capacity = a->rule_segment_capacity + needed;
  if (capacity <= 2147483614) capacity += 32;
  a->rule_segment_capacity = capacity;
  return 0;
}

// The store of the rule, for a page body of size bytes. Returns 0, or -1
// after releasing the assembler.
int32_t grow_rule_store(packet_assembler* a, int32_t size) {
  if (int64_t{a->rule_store_capacity} - size > a->rule_store_end) return 0;
  if (a->rule_store_capacity > max_size - size) {
    packet_assembler_release(a);
    return -1;
  }
  int32_t capacity = a->rule_store_capacity + size;
  if (capacity <= 2147482622) capacity += 1024;
  a->rule_store_capacity = capacity;
  return 0;
}

// Room for count more queued packets. Returns 0, or -1 after releasing the
// assembler when memory ran out (marked out_of_memory) or the count would
// not fit a 32-bit signed size.
int32_t reserve_queue(packet_assembler* a, int32_t count) {
  if (int64_t{a->queue_capacity} - a->queue_count >= count) return 0;
  // The first block is cut to the first page's need: a file may open a great
  // many streams that never get past their first page, and each keeps its
  // block to the end of the file. Later growth doubles, so a consumer that
  // lets many pages' packets wait does not copy them over and over.
  const int64_t wanted = int64_t{a->queue_count} + count + (a->queue_capacity == 0 ? 0 : 32);
  const int64_t capacity = std::min(std::max(wanted, int64_t{a->queue_capacity} * 2), max_size);
  if (wanted > max_size) {
    packet_assembler_release(a);
    return -1;
  }
  if (!resize_block(a->queue, static_cast<size_t>(capacity))) {
    packet_assembler_release(a);
    a->out_of_memory = true;
    return -1;
  }
  a->queue_capacity = static_cast<int32_t>(capacity);
  return 0;
}

// Room for size more bytes in the store. Returns 0, or -1 after releasing
// the assembler when memory ran out (marked out_of_memory) or the size would
// not fit a 32-bit signed size.
int32_t reserve_store(packet_assembler* a, int32_t size) {
  if (int64_t{a->store_capacity} - a->store_end >= size) return 0;
  const int64_t wanted =
      a->store_capacity == 0 ? (int64_t{size} + 63) / 64 * 64 : int64_t{a->store_end} + size + 1024;
  const int64_t capacity = std::min(std::max(wanted, int64_t{a->store_capacity} * 2), max_size);
  if (int64_t{a->store_end} + size > max_size) {
    packet_assembler_release(a);
    return -1;
  }
  if (!resize_block(a->store, static_cast<size_t>(capacity))) {
    packet_assembler_release(a);
    a->out_of_memory = true;
    return -1;
  }
  a->store_capacity = static_cast<int32_t>(capacity);
  return 0;
}

// Handed-out packets leave the queue and the store lazily, in one move each
// per page, and their bytes and entries leave the sizes of the rule.
void compact(packet_assembler* a) {
  a->rule_store_end -= a->rule_read_bytes;
  a->rule_read_bytes = 0;
  a->rule_segment_count -= a->rule_read_entries;
  a->rule_read_entries = 0;
  if (a->store_read_pos != 0) {
    a->store_end -= a->store_read_pos;
    if (a->store_end != 0) {
      std::memmove(a->store.get(), a->store.get() + a->store_read_pos,
                   static_cast<size_t>(a->store_end));
    }
    a->store_base += a->store_read_pos;
    a->store_read_pos = 0;
  }
  if (a->queue_read_pos != 0) {
    a->queue_count -= a->queue_read_pos;
    if (a->queue_count != 0) {
      std::memmove(static_cast<void*>(a->queue.get()), a->queue.get() + a->queue_read_pos,
                   static_cast<size_t>(a->queue_count) * sizeof(queued_packet));
    }
    a->queue_read_pos = 0;
  }
}

// What the consumer reads of the packet that would be queued next.
int32_t keep_limit(const packet_assembler* a) {
  return a->queued_packets == 0 ? a->keep_next : a->keep_later;
}

}  // namespace

int32_t packet_assembler_init(packet_assembler* assembler, int32_t serial) {
  if (assembler == nullptr) return -1;
  *assembler = packet_assembler{};
  assembler->rule_store_capacity = 16384;
  assembler->rule_segment_capacity = 1024;
  assembler->serial = serial;
  assembler->ready = true;
  return 0;
}

int32_t packet_assembler_release(packet_assembler* assembler) {
  if (assembler != nullptr) *assembler = packet_assembler{};
  return 0;
}

int32_t packet_assembler_keep_bytes(packet_assembler* assembler, int32_t next, int32_t later) {
  if (assembler == nullptr || !assembler->ready) return 0;
  assembler->keep_next = std::max(next, 0);
  assembler->keep_later = std::max(later, 0);
  assembler->in_place = true;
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
  if (reserve_rule_slots(a, lacing_count + 1) != 0) return -1;
  if (reserve_queue(a, lacing_count + 1) != 0) return -1;
  // The unfinished packet keeps no more than its consumer now reads of it.
  if (a->open_entries != 0 && a->open_held > keep_limit(a)) {
    a->store_end -= a->open_held - keep_limit(a);
    a->open_held = keep_limit(a);
  }

  const int32_t expected = a->expected_sequence;
  if (page_sequence_breaks(&a->expected_sequence, page_sequence(page))) {
    // The unfinished packet's rest was on the lost pages: drop it, and its
    // bytes, which are the last ones in the store.
    if (a->open_entries != 0) {
      a->rule_store_end -= a->open_size;
      a->rule_segment_count -= a->open_entries;
      a->store_end = static_cast<int32_t>(a->open_offset - a->store_base);
      a->open_size = 0;
      a->open_entries = 0;
      a->open_flags = 0;
      a->open_held = 0;
    }
    // A break right after a page numbered 2^32 - 2 (when 2^32 - 1, stored
    // as -1, is expected) queues no hole; the unfinished packet is dropped
    // all the same.
    if (expected != -1) {
      a->queue[a->queue_count] = queued_packet{
          .store_offset = 0, .page_offset = page.offset, .entries = 1, .flags = gap_marker};
      a->queue_count += 1;
      a->rule_segment_count += 1;
    }
  }

  int32_t first = 0;
  bool mark_start = page_starts_stream(page) != 0;
  const unsigned char* body = page.body_at;
  int32_t body_size = page.body_size;
  // The last entry is a hole's exactly when no packet is unfinished and the
  // last queued record is a hole without the end-of-stream bit.
  const bool nothing_before =
      a->open_entries == 0 &&
      (a->queue_count == 0 || a->queue[a->queue_count - 1].flags == gap_marker);
  if ((header[5] & page_flag_continued) && nothing_before) {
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
    if (grow_rule_store(a, body_size) != 0) return -1;
    a->rule_store_end += body_size;
  }
  a->rule_segment_count += lacing_count - first;

  // The page is cut into runs of 255s, each closed by a smaller value or by
  // the end of the lacing table. A run that begins and closes here is a
  // whole packet and, once the consumer has asked for it, is read in place;
  // the others add to the unfinished packet, which keeps its first bytes.
  int32_t last_closed = -1;
  // The reader's folds of the page's pieces, counted from the first lacing
  // value: a skipped remainder of a lost packet was the first piece.
  const uint32_t* folds = page.folding != nullptr ? page.piece_folds : nullptr;
  if (folds != nullptr && first > 0) folds += 1;
  auto take_run = [&](int32_t run_bytes, int32_t run_entries, bool closed) {
    const uint32_t start_bit = mark_start ? starts_stream_bit : 0;
    mark_start = false;
    // The run's fold, when the page came with them.
    const bool folded = folds != nullptr;
    const uint32_t fold = folded ? *folds++ : 0;
    if (a->open_entries == 0 && closed && a->in_place) {
      // The consumer reads the packet's first bytes next: fetched now, the
      // page's packets arrive together rather than one after the other,
      // which matters where another processor read the page in.
      __builtin_prefetch(body);
      a->queue[a->queue_count] =
          queued_packet{.in_page = body,
                        .page_offset = page.offset,
                        .size = run_bytes,
                        .held = run_bytes,
                        .entries = run_entries,
                        .flags = start_bit | in_page_bit | (folded ? fold_bit : 0),
                        .fold = fold};
      a->queue_count += 1;
      a->queued_packets += 1;
    } else {
      if (a->open_entries == 0) {
        a->open_offset = a->store_base + a->store_end;
        a->open_flags = start_bit | (folded ? fold_bit : 0);
        a->open_fold = fold;
      } else if (!folded) {
        a->open_flags &= ~fold_bit;
      } else if (a->open_flags & fold_bit) {
        a->open_fold = page.folding->combine(a->open_fold, fold, run_bytes);
      }
      const int32_t take = std::min(run_bytes, std::max(keep_limit(a) - a->open_held, 0));
      if (take != 0) {
        if (reserve_store(a, take) != 0) return false;
        std::memcpy(a->store.get() + a->store_end, body, static_cast<size_t>(take));
        a->store_end += take;
        a->open_held += take;
      }
      a->open_size += run_bytes;
      a->open_entries += run_entries;
      if (closed) {
        a->queue[a->queue_count] = queued_packet{.store_offset = a->open_offset,
                                                 .page_offset = page.offset,
                                                 .size = a->open_size,
                                                 .held = a->open_held,
                                                 .entries = a->open_entries,
                                                 .flags = a->open_flags,
                                                 .fold = a->open_fold};
        a->queue_count += 1;
        a->queued_packets += 1;
        a->open_size = 0;
        a->open_entries = 0;
        a->open_flags = 0;
        a->open_held = 0;
      }
    }
    if (closed) last_closed = a->queue_count - 1;
    body += run_bytes;
    return true;
  };
  // One bit for each value below 255, so the runs are found without a
  // branch on every value: whether a packet goes on past a segment varies
  // from packet to packet and cannot be predicted. Every value inside a run
  // is 255, so a run's bytes follow from where it starts and closes.
  uint64_t closes[4] = {0, 0, 0, 0};
  for (int32_t k = first; k < lacing_count; ++k)
    closes[k >> 6] |= uint64_t{lacing[k] != 255} << (k & 63);
  int32_t i = first;
  for (int32_t word = 0; word < 4; ++word) {
    for (uint64_t bits = closes[word]; bits != 0; bits &= bits - 1) {
      const int32_t j = word * 64 + std::countr_zero(bits);
      if (!take_run(255 * (j - i) + lacing[j], j - i + 1, true)) return -1;
      i = j + 1;
    }
  }
  if (i < lacing_count && !take_run(255 * (lacing_count - i), lacing_count - i, false)) return -1;
  if (last_closed >= 0) a->queue[last_closed].granule = page_granule(page);
  if (page_ends_stream(page)) {
    if (a->open_entries != 0) {
      a->open_flags |= ends_stream_bit;
    } else if (a->queue_count != 0) {
      a->queue[a->queue_count - 1].flags |= ends_stream_bit;
    }
  }
  return 0;
}

}  // namespace korrin
