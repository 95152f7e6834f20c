// The per-file registry of logical streams: one stream_record per serial
// number, in order of first appearance, with the ordering flags the file scan
// keeps and the handlers that type detection binds.
#ifndef KORRIN_SCAN_STREAM_REGISTRY_H_
#define KORRIN_SCAN_STREAM_REGISTRY_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "ogg/packet_assembler.h"
#include "ogg/page.h"

namespace korrin {

struct opus_stream_stats;
// Defined by the Opus analyser, so this layer needs only the declaration.
struct opus_stats_deleter {
  void operator()(opus_stream_stats* stats) const;
};

// Why a stream was closed to its handler.
inline constexpr int32_t fault_none = 0;
inline constexpr int32_t fault_page_after_eos = 1;  // also set when a stream ends normally
inline constexpr int32_t fault_new_stream_before_eos = 2;

struct stream_record {
  void (*on_page)(stream_record* record, const page_view& page) = nullptr;
  void (*on_end)(stream_record* record) = nullptr;
  int32_t ended = 0;  // pages are no longer handed to on_page
  int32_t placement_fault = fault_none;
  int32_t fault_reported = 0;
  int32_t just_created = 0;  // created for the page now being processed
  int32_t next_sequence = 0;
  int32_t sequence_lost = 0;  // the previous page broke the sequence
  int32_t page_bos = 0;       // flags of the latest recorded page
  int32_t page_eos = 0;
  int32_t stream_number = 0;  // 1-based, in order of first appearance
  const char* stream_type = nullptr;  // a constant name, not owned
  uint32_t stream_serial = 0;
  packet_assembler assembler;
  std::unique_ptr<opus_stream_stats, opus_stats_deleter> analysis;
};

// One slot of the serial-number index: a serial and the position of its
// record, or record -1 for an empty slot.
struct serial_slot {
  uint32_t serial = 0;
  int32_t record = -1;
};

// Records may move when the array grows: keep no record's address beyond the
// call that received it. The serial index and the open-stream count make
// every lookup constant-time; they always agree with the records.
struct stream_registry {
  std::vector<stream_record> records;  // record i has stream_number i + 1
  // Open addressing: a power-of-two number of slots (or none), at most half
  // of them in use, probed one after another from the serial's hash. A flat
  // table costs one cache miss per page where a node-based map costs three.
  std::vector<serial_slot> index_by_serial;
  int32_t open_count = 0;  // records whose page_eos is 0
  int32_t in_start_group = 0;  // the latest page began a new stream
};

// An empty registry.
std::unique_ptr<stream_registry> registry_create();

// The record for the page's serial number, created and typed when the serial
// is new; null only when no record can be provided (memory ran out).
stream_record* find_or_add_stream(stream_registry* registry, const page_view& page);

// The number of records whose page_eos is 0, whatever their ended flag.
int32_t count_open_streams(const stream_registry& registry);

// End-of-file teardown: warns about each stream that never showed an
// end-of-stream flag and finishes it through on_end, then releases every
// record. A null registry is ignored.
void registry_destroy(stream_registry* registry);

}  // namespace korrin

#endif  // KORRIN_SCAN_STREAM_REGISTRY_H_
