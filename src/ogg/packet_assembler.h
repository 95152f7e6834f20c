// Packet assembler: rebuilds one logical stream's packets from its pages.
// Lost pages are reported once, as a hole where they were lost.
//
// Each segment taken in is kept as one 32-bit entry until it is handed out:
//   bits 0-7  the lacing value (a packet is a run of 255s closed by a value
//             below 255)
//   0x100     starts_stream_bit: first entry taken in from a first page
//   0x200     ends_stream_bit: last entry present when a last page came in
//   0x400     gap_marker: an entry of its own standing for lost pages
#ifndef KORRIN_OGG_PACKET_ASSEMBLER_H_
#define KORRIN_OGG_PACKET_ASSEMBLER_H_

#include <cstdint>

#include "ogg/heap_block.h"
#include "ogg/page.h"

namespace korrin {

inline constexpr uint32_t starts_stream_bit = 0x100;
inline constexpr uint32_t ends_stream_bit = 0x200;
inline constexpr uint32_t gap_marker = 0x400;

// Reassembly state of one logical stream. The empty record is the released
// state. Storage is taken when a page first needs it and never shrinks, so an
// idle stream costs only the record. The record holds no pointer to itself
// and may be moved.
struct packet_assembler {
  // Bytes of all segments taken in and not yet handed out, in order.
  heap_block<unsigned char> store;
  int32_t store_capacity = 0;
  int32_t store_end = 0;
  int32_t store_read_pos = 0;
  // Segment entries and, at the same index, one granule position each and
  // the input offset of the page each came on.
  heap_block<uint32_t> segment_values;
  heap_block<int64_t> segment_granules;
  heap_block<int64_t> segment_offsets;
  int32_t segment_capacity = 0;
  int32_t segment_count = 0;
  // Entries up to and including the last one that closes a packet (or is a
  // gap_marker); later entries belong to an unfinished packet.
  int32_t complete_segments = 0;
  int32_t segment_read_pos = 0;
  int32_t serial = 0;
  int32_t expected_sequence = 0;
  int64_t packet_counter = 0;
  // Set by packet_assembler_init; cleared by release and by memory failure.
  bool ready = false;
};

// One packet handed out. Owns nothing; valid until the next
// packet_assembler_add_page (accepted or not) or packet_assembler_release.
struct packet_view {
  const unsigned char* content_at = nullptr;
  int32_t content_size = 0;
  int32_t starts_stream = 0;  // 0x100 if the packet's first entry has starts_stream_bit
  int32_t ends_stream = 0;    // 0x200 if any entry of the packet has ends_stream_bit
  // The granule position of the page the packet ends on if it is the last
  // packet to end there, otherwise -1.
  int64_t granule = 0;
  int64_t packet_number = 0;
  // The offset (page_view::offset) of the page the packet ends on.
  int64_t page_offset = -1;
};

// Makes the assembler ready for the stream with this serial number. Returns
// 0, or -1 when the assembler is null.
int32_t packet_assembler_init(packet_assembler* assembler, int32_t serial);

// Frees all storage and leaves the assembler released. A null assembler is
// ignored. Returns 0.
int32_t packet_assembler_release(packet_assembler* assembler);

// Takes in one page of the stream. Returns 0 when the page was taken in, -1
// when it was refused (assembler null or released, other serial number,
// version not 0) or memory ran out, which leaves the assembler released.
// Invalidates every packet_view handed out before, accepted or not.
int32_t packet_assembler_add_page(packet_assembler* assembler, const page_view& page);

// Hands out the next complete packet. Returns 1 for a packet (filling packet
// unless it is null), 0 when none is waiting (also for a null or released
// assembler), and -1 for a hole: pages were lost at this point of the packet
// sequence (packet is left untouched, a packet number is used up).
inline constexpr unsigned char packet_no_bytes[1] = {0};
[[nodiscard]] inline int32_t packet_assembler_next_packet(packet_assembler* a,
                                                          packet_view* packet) {
  if (a == nullptr || !a->ready) return 0;
  if (a->segment_read_pos >= a->complete_segments) return 0;
  const uint32_t* values = a->segment_values.get();
  uint32_t e = values[a->segment_read_pos];
  if (e & gap_marker) {
    a->segment_read_pos += 1;
    a->packet_counter += 1;
    return -1;
  }
  int32_t size = static_cast<int32_t>(e & 0xFF);
  uint32_t ends = e & ends_stream_bit;
  const int32_t complete = a->complete_segments;
  int32_t last = a->segment_read_pos;
  // Most packets are one or two segments long, and which varies from packet
  // to packet: the second segment is taken in without a branch on it.
  const int32_t second =
      static_cast<int32_t>((e & 0xFF) == 255) & static_cast<int32_t>(last + 1 < complete);
  last += second;
  size += static_cast<int32_t>(values[last] & 0xFF) & -second;
  ends |= values[last] & ends_stream_bit;
  while ((values[last] & 0xFF) == 255 && last + 1 < complete) {
    last += 1;
    size += static_cast<int32_t>(values[last] & 0xFF);
    if (values[last] & ends_stream_bit) ends = ends_stream_bit;
  }
  if (packet != nullptr) {
    // A stream of empty packets has no store yet; its packets still point
    // at a readable byte.
    packet->content_at = a->store ? a->store.get() + a->store_read_pos : packet_no_bytes;
    packet->content_size = size;
    packet->starts_stream = static_cast<int32_t>(e & starts_stream_bit);
    packet->ends_stream = static_cast<int32_t>(ends);
    packet->granule = a->segment_granules[last];
    packet->page_offset = a->segment_offsets[last];
    packet->packet_number = a->packet_counter;
  }
  a->store_read_pos += size;
  a->segment_read_pos = last + 1;
  a->packet_counter += 1;
  return 1;
}

}  // namespace korrin

#endif  // KORRIN_OGG_PACKET_ASSEMBLER_H_
