#include "scan/stream_registry.h"

#include <new>

#include "report/values.h"
#include "scan/stream_type.h"

namespace korrin {

std::unique_ptr<stream_registry> registry_create(report_sink* sink) {
  std::unique_ptr<stream_registry> registry(new (std::nothrow) stream_registry);
  if (registry != nullptr) registry->sink = sink;
  return registry;
}

int32_t count_open_streams(const stream_registry& registry) { return registry.open_count; }

namespace {

// Keeps the open-stream count in step with the record's end-of-stream flag.
void set_page_eos(stream_registry* registry, stream_record* record, int32_t eos) {
  if ((record->page_eos == 0) != (eos == 0)) registry->open_count += eos == 0 ? 1 : -1;
  record->page_eos = eos;
}

// The slot that holds serial, or the empty slot where it belongs. The index
// must have at least one slot.
size_t find_slot(const std::vector<serial_slot>& index, uint32_t serial) {
  const size_t mask = index.size() - 1;
  // Bits of the upper half of a 64-bit multiplicative hash, which every bit
  // of the serial reaches: serials that differ in a few bits land far apart.
  size_t at = static_cast<size_t>((uint64_t{serial} * 0x9E3779B97F4A7C15u) >> 32) & mask;
  while (index[at].record >= 0 && index[at].serial != serial) at = (at + 1) & mask;
  return at;
}

// The position of the record with this serial, or -1 when there is none.
int32_t find_record(const stream_registry& registry, uint32_t serial) {
  if (registry.index_by_serial.empty()) return -1;
  return registry.index_by_serial[find_slot(registry.index_by_serial, serial)].record;
}

// Makes room for one more serial, keeping the index at most half full.
// Throws std::bad_alloc when memory ran out; the index is then unchanged.
void reserve_index(stream_registry* registry) {
  std::vector<serial_slot>& index = registry->index_by_serial;
  if (2 * (registry->records.size() + 1) <= index.size()) return;
  std::vector<serial_slot> grown(index.empty() ? 16 : 2 * index.size());
  for (const serial_slot& slot : index)
    if (slot.record >= 0) grown[find_slot(grown, slot.serial)] = slot;
  index.swap(grown);
}

}  // namespace

stream_record* find_or_add_stream(stream_registry* registry, const page_view& page) {
  const uint32_t serial = static_cast<uint32_t>(page_serial(page));
  if (const int32_t found = find_record(*registry, serial); found >= 0) {
    stream_record* record = &registry->records[static_cast<size_t>(found)];
    registry->in_start_group = 0;
    record->last_page_offset = page.offset;
    record->last_page_length = page.header_size + page.body_size;
    if (record->page_eos) {
      // The stream has ended. Its later pages are misplaced, and are neither
      // announced as a new stream nor judged on the start flag of its last page.
      record->ended = 1;
      record->placement_fault = fault_page_after_eos;
      record->just_created = 0;
      record->page_bos = 0;
      return record;
    }
    record->just_created = 0;
    record->page_bos = page_starts_stream(page);
    set_page_eos(registry, record, page_ends_stream(page));
    record->stream_serial = serial;
    return record;
  }

  // A run of beginning pages in a row opens any number of streams; a new
  // stream at any other point must wait until every earlier one has ended.
  const bool misplaced = count_open_streams(*registry) != 0 && registry->in_start_group == 0;
  registry->in_start_group = 1;
  stream_record* record = nullptr;
  try {
    // Room for the new serial is made before the record is added, so the
    // insertion below cannot fail.
    reserve_index(registry);
    registry->records.emplace_back();
    record = &registry->records.back();
    registry->index_by_serial[find_slot(registry->index_by_serial, serial)] =
        serial_slot{serial, static_cast<int32_t>(registry->records.size() - 1)};
  } catch (const std::bad_alloc&) {
    if (record != nullptr) registry->records.pop_back();
    return nullptr;
  }
  record->stream_number = static_cast<int32_t>(registry->records.size());
  record->stream_serial = serial;
  record->sink = registry->sink;
  record->first_page_offset = page.offset;
  record->last_page_offset = page.offset;
  record->last_page_length = page.header_size + page.body_size;
  record->just_created = 1;
  record->ended = misplaced ? 1 : 0;
  record->placement_fault = misplaced ? fault_new_stream_before_eos : fault_none;
  detect_stream_type(record, page);
  record->page_bos = page_starts_stream(page);
  record->page_eos = page_ends_stream(page);
  if (record->page_eos == 0) registry->open_count += 1;
  record->stream_serial = serial;
  record->fault_reported = 0;
  // The sequence check passes on a stream's first page whatever it carries.
  record->next_sequence = page_sequence(page);
  if (serial == 0 || serial == 0xFFFFFFFFu) {
    const report_value values[] = {integer_value("stream", record->stream_number),
                                   integer_value("serial", static_cast<int32_t>(serial))};
    report_finding(
        record->sink, with_values(page_finding(*record, page, report_code::stream_serial), values),
        "Note: Stream %d has serial number %d, which is legal but may cause problems with some "
        "tools.\n",
        record->stream_number, static_cast<int32_t>(serial));
  }
  return record;
}

void registry_destroy(stream_registry* registry) {
  if (registry == nullptr) return;
  for (auto& record : registry->records) {
    if (record.page_eos == 0) {
      // Placed at the stream's last page, the one that lacks the flag.
      const report_value values[] = {integer_value("stream", record.stream_number)};
      report_finding(
          record.sink, with_values(stream_finding(record, report_code::stream_eos_missing), values),
          "WARNING: EOS not set on stream %d (normal for live streams)\n", record.stream_number);
      finish_stream(&record);
    }
    packet_assembler_release(&record.assembler);
    record.analysis.reset();
  }
  registry->records.clear();
  registry->index_by_serial.clear();
  registry->open_count = 0;
}

}  // namespace korrin
