// The per-file registry of logical streams: one stream_record per serial
// number, in order of first appearance, with the ordering flags the file scan
// keeps and the handlers that type detection binds.
#ifndef KORRIN_SCAN_STREAM_REGISTRY_H_
#define KORRIN_SCAN_STREAM_REGISTRY_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "ogg/page.h"
#include "report/sink.h"
#include "stream/stream_record.h"

namespace korrin {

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
  int32_t open_count = 0;       // records whose page_eos is 0
  int32_t in_start_group = 0;   // the latest page began a new stream
  report_sink* sink = nullptr;  // given to every record; not owned
};

// An empty registry whose streams report to sink, or null when memory ran
// out.
std::unique_ptr<stream_registry> registry_create(report_sink* sink);

// The record for the page's serial number, created and typed when the serial
// is new; null only when no record can be provided (memory ran out). Records
// the page's offset in the record. Reports to the registry's sink: the note
// on serial numbers 0 and 0xFFFFFFFF, and what typing the stream finds
// (detect_stream_type).
stream_record* find_or_add_stream(stream_registry* registry, const page_view& page);

// The number of records whose page_eos is 0, whatever their ended flag.
int32_t count_open_streams(const stream_registry& registry);

// End-of-file teardown: reports a warning for each stream that never showed
// an end-of-stream flag and finishes it (finish_stream), then releases every
// record. A null registry is ignored.
void registry_destroy(stream_registry* registry);

}  // namespace korrin

#endif  // KORRIN_SCAN_STREAM_REGISTRY_H_
