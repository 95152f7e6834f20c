#include "scan/stream_index.h"

#include <new>
#include <utility>

namespace korrin {
namespace {

// A 64-bit multiplicative hash, which every bit of the serial reaches:
// serials that differ in a few bits land far apart. Its top bits pick the
// part, the bits below them the first slot probed.
uint64_t serial_hash(uint32_t serial) { return uint64_t{serial} * 0x9E3779B97F4A7C15u; }

size_t part_of(uint64_t hash) { return static_cast<size_t>(hash >> (64 - serial_index_part_bits)); }

// The slot that holds serial, or the free slot where it belongs. The part
// must have at least one free slot.
size_t find_slot(const std::vector<serial_slot>& part, uint32_t serial, uint64_t hash) {
  const size_t mask = part.size() - 1;
  size_t at = static_cast<size_t>(hash >> 26) & mask;
  while (part[at].value != index_value_empty && part[at].serial != serial) at = (at + 1) & mask;
  return at;
}

}  // namespace

uint32_t serial_index_find(const serial_index& index, uint32_t serial) {
  const uint64_t hash = serial_hash(serial);
  const std::vector<serial_slot>& part = index.parts[part_of(hash)];
  if (part.empty()) return index_value_empty;
  return part[find_slot(part, serial, hash)].value;
}

int32_t serial_index_reserve(serial_index* index, uint32_t serial) {
  const size_t p = part_of(serial_hash(serial));
  std::vector<serial_slot>& part = index->parts[p];
  // At most three quarters full once serial is in.
  if (4 * (size_t{index->used[p]} + 1) <= 3 * part.size()) return 0;
  try {
    std::vector<serial_slot> grown(part.empty() ? 16 : 2 * part.size());
    for (const serial_slot& slot : part) {
      if (slot.value != index_value_empty)
        grown[find_slot(grown, slot.serial, serial_hash(slot.serial))] = slot;
    }
    part.swap(grown);
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

void serial_index_add(serial_index* index, uint32_t serial, uint32_t value) {
  const uint64_t hash = serial_hash(serial);
  const size_t p = part_of(hash);
  std::vector<serial_slot>& part = index->parts[p];
  part[find_slot(part, serial, hash)] = serial_slot{serial, value};
  index->used[p] += 1;
  index->count += 1;
}

void serial_index_assign(serial_index* index, uint32_t serial, uint32_t value) {
  const uint64_t hash = serial_hash(serial);
  std::vector<serial_slot>& part = index->parts[part_of(hash)];
  part[find_slot(part, serial, hash)].value = value;
}

size_t serial_index_bytes(const serial_index& index) {
  size_t bytes = 0;
  for (const std::vector<serial_slot>& part : index.parts)
    bytes += part.capacity() * sizeof(serial_slot);
  return bytes;
}

int32_t ended_streams_reserve(ended_streams* store, int32_t stream_number) {
  const size_t block = static_cast<size_t>(stream_number - 1) / ended_block_streams;
  try {
    while (store->blocks.size() <= block) {
      // Its contents are written before they are read: left uninitialised.
      store->blocks.push_back(std::unique_ptr<ended_block>(new ended_block));
    }
  } catch (const std::bad_alloc&) {
    return -1;
  }
  return 0;
}

namespace {
constexpr unsigned char flag_sequence_lost = 1;
constexpr unsigned char flag_fault_reported = 2;
}  // namespace

void ended_streams_put(ended_streams* store, int32_t stream_number, const ended_stream& stream) {
  const size_t at = static_cast<size_t>(stream_number - 1);
  ended_block& block = *store->blocks[at / ended_block_streams];
  block.next_sequence[at % ended_block_streams] = static_cast<uint32_t>(stream.next_sequence);
  block.flags[at % ended_block_streams] =
      static_cast<unsigned char>((stream.sequence_lost ? flag_sequence_lost : 0) |
                                 (stream.fault_reported ? flag_fault_reported : 0));
}

ended_stream ended_streams_get(const ended_streams& store, int32_t stream_number) {
  const size_t at = static_cast<size_t>(stream_number - 1);
  const ended_block& block = *store.blocks[at / ended_block_streams];
  const unsigned char flags = block.flags[at % ended_block_streams];
  ended_stream stream;
  stream.next_sequence = static_cast<int32_t>(block.next_sequence[at % ended_block_streams]);
  stream.sequence_lost = (flags & flag_sequence_lost) != 0;
  stream.fault_reported = (flags & flag_fault_reported) != 0;
  return stream;
}

size_t ended_streams_bytes(const ended_streams& store) {
  return store.blocks.size() * sizeof(ended_block) +
         store.blocks.capacity() * sizeof(std::unique_ptr<ended_block>);
}

}  // namespace korrin
