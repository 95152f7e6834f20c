#include "scan/stream_registry.h"

#include <algorithm>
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

// What the record of place keeps of its stream once the stream has ended,
// and its place given to the next new stream. Allocates nothing: room was
// made for it when the stream was added.
void retire(stream_registry* registry, int32_t place) {
  stream_record& record = registry->records[static_cast<size_t>(place)];
  ended_streams_put(
      &registry->ended, record.stream_number,
      ended_stream{record.next_sequence, record.sequence_lost, record.fault_reported});
  serial_index_assign(&registry->index, record.stream_serial,
                      ended_value_bit | static_cast<uint32_t>(record.stream_number - 1));
  packet_assembler_release(&record.assembler);
  record = stream_record{};
  registry->free_places.push_back(place);
}

// Ends the last call's hand-out: a record whose stream has ended is
// retired, and what the revenant's page changed is written back.
void settle(stream_registry* registry) {
  if (registry->revenant_out) {
    const stream_record& r = registry->revenant;
    ended_streams_put(&registry->ended, r.stream_number,
                      ended_stream{r.next_sequence, r.sequence_lost, r.fault_reported});
    registry->revenant_out = 0;
  }
  const int32_t place = registry->handed_out_place;
  registry->handed_out_place = -1;
  if (place >= 0 && registry->records[static_cast<size_t>(place)].page_eos) retire(registry, place);
}

// The revenant, standing for the retired stream of number for a page of it.
stream_record* revenant_for(stream_registry* registry, int32_t number, uint32_t serial,
                            const page_view& page) {
  const ended_stream kept = ended_streams_get(registry->ended, number);
  stream_record& r = registry->revenant;
  r = stream_record{};
  r.stream_number = number;
  r.stream_serial = serial;
  r.sink = registry->sink;
  r.next_sequence = kept.next_sequence;
  r.sequence_lost = kept.sequence_lost;
  r.fault_reported = kept.fault_reported;
  r.page_eos = 1;
  r.last_page_offset = page.offset;
  r.last_page_length = page.header_size + page.body_size;
  // Its later pages are misplaced, and are neither announced as a new
  // stream nor judged on the start flag of its last page.
  r.ended = 1;
  r.placement_fault = fault_page_after_eos;
  registry->revenant_out = 1;
  return &r;
}

// A place for a new record: a retired one's, or a new one at the end. Room
// for the place to be freed again is made here, so retiring cannot fail.
// Throws std::bad_alloc when memory ran out; nothing is then changed.
int32_t take_place(stream_registry* registry) {
  if (!registry->free_places.empty()) {
    const int32_t place = registry->free_places.back();
    registry->free_places.pop_back();
    return place;
  }
  const size_t places = registry->records.size() + 1;
  if (registry->free_places.capacity() < places) registry->free_places.reserve(2 * places);
  registry->records.emplace_back();
  return static_cast<int32_t>(places - 1);
}

}  // namespace

stream_record* find_or_add_stream(stream_registry* registry, const page_view& page) {
  settle(registry);
  const uint32_t serial = static_cast<uint32_t>(page_serial(page));
  if (const uint32_t found = serial_index_find(registry->index, serial);
      found != index_value_empty) {
    registry->in_start_group = 0;
    if (found & ended_value_bit) {
      return revenant_for(registry, static_cast<int32_t>(found & ~ended_value_bit) + 1, serial,
                          page);
    }
    stream_record* record = &registry->records[found];
    registry->handed_out_place = static_cast<int32_t>(found);
    record->last_page_offset = page.offset;
    record->last_page_length = page.header_size + page.body_size;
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
  if (registry->stream_count == INT32_MAX) return nullptr;
  const int32_t number = registry->stream_count + 1;
  int32_t place = -1;
  // Room for the new serial, for its state once it has ended and for its
  // record is made before any is changed, so nothing below can fail.
  if (serial_index_reserve(&registry->index, serial) < 0 ||
      ended_streams_reserve(&registry->ended, number) < 0) {
    return nullptr;
  }
  try {
    place = take_place(registry);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  serial_index_add(&registry->index, serial, static_cast<uint32_t>(place));
  registry->stream_count = number;
  registry->handed_out_place = place;
  stream_record* record = &registry->records[static_cast<size_t>(place)];
  record->stream_number = number;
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

size_t registry_index_bytes(const stream_registry& registry) {
  return serial_index_bytes(registry.index) + ended_streams_bytes(registry.ended) +
         registry.free_places.capacity() * sizeof(int32_t);
}

void registry_destroy(stream_registry* registry) {
  if (registry == nullptr) return;
  // The open streams in the order of their numbers, which their places need
  // not follow once places have been taken again: the records are sorted in
  // place (the index is not used again). A retired record's number is 0.
  std::sort(registry->records.begin(), registry->records.end(),
            [](const stream_record& a, const stream_record& b) {
              return a.stream_number < b.stream_number;
            });
  for (stream_record& record : registry->records) {
    if (record.stream_number != 0 && record.page_eos == 0) {
      // Placed at the stream's last page, the one that lacks the flag.
      const report_value values[] = {integer_value("stream", record.stream_number)};
      report_finding(
          record.sink, with_values(stream_finding(record, report_code::stream_eos_missing), values),
          "WARNING: EOS not set on stream %d (normal for live streams)\n", record.stream_number);
      finish_stream(&record);
    }
  }
  for (stream_record& record : registry->records) {
    packet_assembler_release(&record.assembler);
    record.analysis.reset();
  }
  registry->records.clear();
  registry->free_places.clear();
  registry->index = serial_index{};
  registry->ended = ended_streams{};
  registry->revenant = stream_record{};
  registry->revenant_out = 0;
  registry->handed_out_place = -1;
  registry->stream_count = 0;
  registry->open_count = 0;
}

}  // namespace korrin
