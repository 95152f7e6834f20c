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
#include "scan/stream_index.h"
#include "stream/stream_record.h"

namespace korrin {

// The records of streams not yet ended are kept whole; a stream that has
// ended keeps only its slot in the serial index and its ended_stream, so a
// file of many chained links costs a few bytes for each link that is over.
// A record handed out is valid until the next call on the registry: the
// registry then retires a record whose stream has ended, and may move the
// others when their array grows. The serial index and the open-stream count
// make every lookup constant-time; they always agree with the records.
struct stream_registry {
  // The records of the streams not yet retired; a retired record's place is
  // taken by the next new stream (free_places), so the array is as long as
  // the most streams open at once.
  std::vector<stream_record> records;
  std::vector<int32_t> free_places;
  // By serial: a record's place (below ended_value_bit), or ended_value_bit
  // plus the stream number minus 1 of a retired stream.
  serial_index index;
  ended_streams ended;
  int32_t stream_count = 0;     // streams met so far; the latest one's number
  int32_t open_count = 0;       // records whose page_eos is 0
  int32_t in_start_group = 0;   // the latest page began a new stream
  report_sink* sink = nullptr;  // given to every record; not owned
  // A retired stream as its later pages see it, filled from what was kept
  // of it and written back at the next call.
  stream_record revenant;
  int32_t revenant_out = 0;       // the revenant was handed out last
  int32_t handed_out_place = -1;  // the place of the record handed out last, or -1
};

inline constexpr uint32_t ended_value_bit = 0x80000000u;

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

// The bytes the registry has allocated for the streams it no longer keeps
// whole (the serial index and the ended streams) and for the places of its
// records.
size_t registry_index_bytes(const stream_registry& registry);

// End-of-file teardown: reports a warning for each stream that never showed
// an end-of-stream flag and finishes it (finish_stream), in the order of
// their numbers, then releases every record. A null registry is ignored.
void registry_destroy(stream_registry* registry);

}  // namespace korrin

#endif  // KORRIN_SCAN_STREAM_REGISTRY_H_
