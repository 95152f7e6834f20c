// The two tables behind the stream registry that grow with every stream of
// a file: the index from serial numbers to streams, and what is remembered
// of each stream that has ended. A chained file of millions of short links
// ends millions of streams, so both are kept small: a serial is an entry of
// 8 bytes in a table at most three quarters full, and an ended stream's state
// is 5 bytes, under 32 bytes for each ended stream in all.
#ifndef KORRIN_SCAN_STREAM_INDEX_H_
#define KORRIN_SCAN_STREAM_INDEX_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace korrin {

// What the index holds for a serial: a value below index_value_empty.
inline constexpr uint32_t index_value_empty = 0xFFFFFFFFu;

// One slot: a serial and its value, or value index_value_empty when free.
struct serial_slot {
  uint32_t serial = 0;
  uint32_t value = index_value_empty;
};

// The index is split by the serial's hash into parts that each grow on
// their own, doubling when more than three quarters full: a part that grows
// holds its old and its new slots for a moment, and being one of many it
// adds little to the peak. Open addressing within a part, probed one slot
// after another from the hash.
inline constexpr int32_t serial_index_part_bits = 6;
inline constexpr size_t serial_index_parts = size_t{1} << serial_index_part_bits;

struct serial_index {
  std::vector<serial_slot> parts[serial_index_parts];
  uint32_t used[serial_index_parts] = {};
  size_t count = 0;  // serials held
};

// The value held for serial, or index_value_empty when it holds none.
uint32_t serial_index_find(const serial_index& index, uint32_t serial);

// Makes room for serial, so that serial_index_add of it cannot fail. Returns
// 0, or -1 when memory ran out (the index is then unchanged).
int32_t serial_index_reserve(serial_index* index, uint32_t serial);

// Adds serial, which the index does not hold, with value (below
// index_value_empty); room must have been made for it (serial_index_reserve).
void serial_index_add(serial_index* index, uint32_t serial, uint32_t value);

// Changes the value of serial, which the index holds.
void serial_index_assign(serial_index* index, uint32_t serial, uint32_t value);

// The bytes the index has allocated.
size_t serial_index_bytes(const serial_index& index);

// What the scan must remember of a stream that has ended to place its later
// pages: its page numbering (a page after its end is still checked for a
// gap) and whether its misplaced pages have been reported. Its serial is
// the index's and its number the key it is kept under.
struct ended_stream {
  int32_t next_sequence = 0;
  int32_t sequence_lost = 0;
  int32_t fault_reported = 0;
};

// Ended streams by stream number, in blocks that never move: 4 bytes of
// page number and one of flags each. Numbers of streams not (yet) ended
// hold nothing of meaning.
inline constexpr size_t ended_block_streams = 4096;

struct ended_block {
  uint32_t next_sequence[ended_block_streams];
  unsigned char flags[ended_block_streams];
};

struct ended_streams {
  std::vector<std::unique_ptr<ended_block>> blocks;
};

// Makes room for stream number (1-based), so that ended_streams_put of it
// cannot fail. Returns 0, or -1 when memory ran out.
int32_t ended_streams_reserve(ended_streams* store, int32_t stream_number);

// Keeps what is remembered of stream number, for which room was made.
void ended_streams_put(ended_streams* store, int32_t stream_number, const ended_stream& stream);

// What was kept of stream number by ended_streams_put.
ended_stream ended_streams_get(const ended_streams& store, int32_t stream_number);

// The bytes the store has allocated.
size_t ended_streams_bytes(const ended_streams& store);

}  // namespace korrin

#endif  // KORRIN_SCAN_STREAM_INDEX_H_
