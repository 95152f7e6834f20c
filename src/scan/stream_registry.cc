#include "scan/stream_registry.h"

#include <new>

#include "cli/report.h"
#include "scan/stream_type.h"

namespace korrin {

std::unique_ptr<stream_registry> registry_create() {
  return std::unique_ptr<stream_registry>(new (std::nothrow) stream_registry);
}

int32_t count_open_streams(const stream_registry& registry) { return registry.open_count; }

namespace {

// Keeps the open-stream count in step with the record's end-of-stream flag.
void set_page_eos(stream_registry* registry, stream_record* record, int32_t eos) {
  if ((record->page_eos == 0) != (eos == 0)) registry->open_count += eos == 0 ? 1 : -1;
  record->page_eos = eos;
}

}  // namespace

stream_record* find_or_add_stream(stream_registry* registry, const page_view& page) {
  const uint32_t serial = static_cast<uint32_t>(page_serial(page));
  if (auto found = registry->index_by_serial.find(serial);
      found != registry->index_by_serial.end()) {
    stream_record* record = &registry->records[static_cast<size_t>(found->second)];
    registry->in_start_group = 0;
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
    registry->index_by_serial.reserve(registry->records.size() + 1);
    registry->records.emplace_back();
    record = &registry->records.back();
    registry->index_by_serial.emplace(serial, static_cast<int32_t>(registry->records.size() - 1));
  } catch (const std::bad_alloc&) {
    if (record != nullptr) registry->records.pop_back();
    return nullptr;
  }
  record->stream_number = static_cast<int32_t>(registry->records.size());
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
    report_info(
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
      report_warning("WARNING: EOS not set on stream %d (normal for live streams)\n",
                     record.stream_number);
      if (record.on_end != nullptr) record.on_end(&record);
    }
    packet_assembler_release(&record.assembler);
    record.analysis.reset();
  }
  registry->records.clear();
  registry->index_by_serial.clear();
  registry->open_count = 0;
}

}  // namespace korrin
