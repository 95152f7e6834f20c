// Packet assembler: rebuilds one logical stream's packets from its pages.
// Lost pages are reported once, as a hole where they were lost.
//
// The assembler's rules are stated on segment entries, one per segment taken
// in and not yet handed out:
//   bits 0-7  the lacing value (a packet is a run of 255s closed by a value
//             below 255)
//   0x100     starts_stream_bit: first entry taken in from a first page
//   0x200     ends_stream_bit: last entry present when a last page came in
//   0x400     gap_marker: an entry of its own standing for lost pages
// and on a store that holds the bytes of every entry: it starts at 16384
// bytes; when a page's body does not fit (capacity minus body size not
// greater than the bytes held) it grows by the body size plus 1024; the
// assembler is released, and the stream yields no more packets, when the
// capacity is greater than 2147483647 minus the body size. The entry arrays
// start at 1024 slots and grow by what a page needs plus 32 in the same way.
// Those sizes are kept exactly, as counts, whatever is really held: packets
// are queued as whole records, and a packet's bytes are stored only as far as
// its consumer reads them (packet_assembler_keep_bytes).
#ifndef KORRIN_OGG_PACKET_ASSEMBLER_H_
#define KORRIN_OGG_PACKET_ASSEMBLER_H_

#include <cstdint>

#include "base/heap_block.h"
#include "ogg/page.h"

namespace korrin {

inline constexpr uint32_t starts_stream_bit = 0x100;
inline constexpr uint32_t ends_stream_bit = 0x200;
inline constexpr uint32_t gap_marker = 0x400;

// A queued packet read in place from its page (queued_packet::flags).
inline constexpr uint32_t in_page_bit = 0x800;
// A queued packet whose fold of all its bytes is known (queued_packet::fold):
// every page it lies on came with its pieces' folds (page_view::piece_folds).
inline constexpr uint32_t fold_bit = 0x1000;

// Keep every byte of a packet (packet_assembler_keep_bytes).
inline constexpr int32_t packet_keep_all = INT32_MAX;

// One complete packet, or one hole, waiting to be handed out.
struct queued_packet {
  // With in_page_bit, the first byte of a packet read in place from its
  // page; otherwise its bytes are in the store, from store_offset on
  // (counted from the first byte ever stored). One or the other, so that a
  // queued packet takes 48 bytes: a file of many streams queues many.
  union {
    const unsigned char* in_page;
    int64_t store_offset = 0;
  };
  int64_t granule = -1;
  // The offset (page_view::offset) of the page the packet ends on; for a
  // hole, of the page after the lost ones.
  int64_t page_offset = -1;
  int32_t size = 0;     // the packet's length
  int32_t held = 0;     // its first bytes that can be read
  int32_t entries = 0;  // segment entries it stands for (1 for a hole)
  // starts_stream_bit, ends_stream_bit, gap_marker, in_page_bit, fold_bit
  uint32_t flags = 0;
  uint32_t fold = 0;  // with fold_bit
};

// Reassembly state of one logical stream. The empty record is the released
// state. Storage is taken when a page first needs it and never shrinks, so an
// idle stream costs only the record. The record holds no pointer to itself
// and may be moved.
struct packet_assembler {
  // Kept bytes of the queued packets that are not read in place, then those
  // of the unfinished packet, in order. store[0] is the byte stored as number
  // store_base since init.
  heap_block<unsigned char> store;
  int32_t store_capacity = 0;
  int32_t store_end = 0;
  int32_t store_read_pos = 0;  // bytes before it belong to handed-out packets
  int64_t store_base = 0;
  // Complete packets and holes in order; those before queue_read_pos have
  // been handed out.
  heap_block<queued_packet> queue;
  int32_t queue_capacity = 0;
  int32_t queue_count = 0;
  int32_t queue_read_pos = 0;
  int32_t queued_packets = 0;  // packets (not holes) from queue_read_pos on
  // The unfinished packet: its length so far, its entries (0: there is
  // none), their starts/ends bits, and its first open_held bytes, stored
  // from store offset open_offset on.
  int32_t open_size = 0;
  int32_t open_entries = 0;
  uint32_t open_flags = 0;
  int32_t open_held = 0;
  int64_t open_offset = 0;
  // The sizes of the rule above, as a store keeping every byte would have
  // them: its capacity and bytes held, and the entry slots and entries in
  // use; handed-out bytes and entries leave them at the next page.
  int32_t rule_store_capacity = 0;
  int32_t rule_store_end = 0;
  int32_t rule_segment_capacity = 0;
  int32_t rule_segment_count = 0;
  int32_t rule_read_bytes = 0;
  int32_t rule_read_entries = 0;
  int32_t serial = 0;
  int32_t expected_sequence = 0;
  int64_t packet_counter = 0;
  // What the consumer reads of the next packet and of every later one
  // (packet_assembler_keep_bytes); packets lying within one page are read in
  // place once it has asked.
  int32_t keep_next = packet_keep_all;
  int32_t keep_later = packet_keep_all;
  // With fold_bit in open_flags, the fold of the unfinished packet's bytes
  // so far, combined piece by piece under the folding of the pages, which is
  // one for all the pages of a stream that come with folds.
  uint32_t open_fold = 0;
  bool in_place = false;
  // Set by packet_assembler_init; cleared by release and by memory failure.
  bool ready = false;
  // Set when memory ran out, which leaves the assembler released but for
  // this flag, so that a shortage can be told from a release by the size
  // rule; cleared by init and by release.
  bool out_of_memory = false;
};

// One packet handed out. Owns nothing.
//
// content_size is the packet's whole length. content_at points at its first
// content_held bytes, which are all of them (content_held == content_size)
// unless the consumer asked for fewer (packet_assembler_keep_bytes); then it
// holds at least the first min(content_size, N) bytes, N being the smallest
// count that applied to the packet at any add_page that took in part of it
// (keep_next while no other packet was waiting before it, else keep_later).
// A packet that lies within one page always holds all its bytes. A packet
// that has no bytes held points at a readable byte, never at null.
//
// Where the bytes are, and for how long: until the consumer has called
// packet_assembler_keep_bytes, every packet is read from the assembler's
// store, and stays valid until the next packet_assembler_add_page (accepted
// or not) or packet_assembler_release. After it, a packet that lies within
// one page (begins and ends on the page) is read in place from that page's
// body, with nothing copied, and is valid until the next add_page or release
// and no longer than that page's bytes (a page_view is valid until the next
// page_sync_reserve); a packet that began on an earlier page is read from the
// store as before.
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
  int32_t content_held = 0;
  // The fold of all content_size bytes, held or not, when the reader took
  // the folds of every page the packet lies on (page_view::piece_folds), of
  // the kind the page it ends on says (page_view::folding); fold_known is
  // 0 otherwise.
  uint32_t fold = 0;
  int32_t fold_known = 0;
};

// Makes the assembler ready for the stream with this serial number, keeping
// every byte. Returns 0, or -1 when the assembler is null.
int32_t packet_assembler_init(packet_assembler* assembler, int32_t serial);

// Frees all storage and leaves the assembler released. A null assembler is
// ignored. Returns 0.
int32_t packet_assembler_release(packet_assembler* assembler);

// Tells the assembler how many leading bytes the consumer reads of the next
// packet it takes out (next) and of every packet after that one (later);
// packet_keep_all for all of them, 0 for none. Bytes beyond those are
// counted, never stored. It takes effect from the next add_page on, which
// also trims the unfinished packet to what now applies to it, and from then
// on packets that lie within one page are read in place (see packet_view):
// the consumer takes each packet out while its page's bytes are readable, or
// skips it with a null view. Negative counts are taken as 0. A null or
// released assembler is ignored. Returns 0.
int32_t packet_assembler_keep_bytes(packet_assembler* assembler, int32_t next, int32_t later);

// Takes in one page of the stream. Returns 0 when the page was taken in, -1
// when it was refused (assembler null or released, other serial number,
// version not 0), when the sizes of the rule above would be passed, or when
// memory ran out; the last two leave the assembler released, and memory
// that ran out sets out_of_memory. Invalidates
// every packet_view handed out before, accepted or not.
int32_t packet_assembler_add_page(packet_assembler* assembler, const page_view& page);

// Hands out the next complete packet. Returns 1 for a packet (filling packet
// unless it is null), 0 when none is waiting (also for a null or released
// assembler), and -1 for a hole: pages were lost at this point of the packet
// sequence (packet is left untouched, a packet number is used up).
inline constexpr unsigned char packet_no_bytes[1] = {0};
[[nodiscard]] inline int32_t packet_assembler_next_packet(packet_assembler* a,
                                                          packet_view* packet) {
  if (a == nullptr || !a->ready) return 0;
  if (a->queue_read_pos >= a->queue_count) return 0;
  const queued_packet& q = a->queue[a->queue_read_pos];
  a->queue_read_pos += 1;
  a->rule_read_entries += q.entries;
  const int64_t number = a->packet_counter;
  a->packet_counter += 1;
  if (q.flags & gap_marker) return -1;
  a->queued_packets -= 1;
  a->rule_read_bytes += q.size;
  const unsigned char* at = nullptr;
  if ((q.flags & in_page_bit) != 0) {
    at = q.in_page;
  } else {
    const int32_t offset = static_cast<int32_t>(q.store_offset - a->store_base);
    a->store_read_pos = offset + q.held;
    at = a->store ? a->store.get() + offset : packet_no_bytes;
  }
  if (packet != nullptr) {
    packet->content_at = at;
    packet->content_size = q.size;
    packet->starts_stream = static_cast<int32_t>(q.flags & starts_stream_bit);
    packet->ends_stream = static_cast<int32_t>(q.flags & ends_stream_bit);
    packet->granule = q.granule;
    packet->packet_number = number;
    packet->page_offset = q.page_offset;
    packet->content_held = q.held;
    packet->fold = q.fold;
    packet->fold_known = (q.flags & fold_bit) != 0;
  }
  return 1;
}

}  // namespace korrin

#endif  // KORRIN_OGG_PACKET_ASSEMBLER_H_
