/*
 * Builds the findings and end records that stream handlers share, with the stream's number, serial
 * and place in the file filled in, and supplies the handlers for streams that are not analysed.
 * finish_stream chooses between a codec's own end handler and the plain record. A codec's handler
 * must send the end record itself, as nothing is sent after it.
 */
#include "stream/stream_record.h"

#include "report/values.h"

namespace korrin {

finding stream_finding(const stream_record& record, report_code code) {
  finding found = make_finding(code);
  found.offset = record.last_page_offset;
  found.length = record.last_page_length;
  found.stream_number = record.stream_number;
  found.serial = record.stream_serial;
  return found;
}

finding page_finding(const stream_record& record, const page_view& page, report_code code) {
  finding found = make_finding(code);
  found.offset = page.offset;
  found.length = int64_t{page.header_size} + page.body_size;
  found.stream_number = record.stream_number;
  // Taken from the page rather than the record, so the finding shows what the page itself carries.
  found.serial = static_cast<uint32_t>(page_serial(page));
  found.has_page = 1;
  found.sequence = page_sequence(page);
  found.granule = page_granule(page);
  return found;
}

stream_report plain_stream_report(const stream_record& record) {
  stream_report report;
  report.stream_number = record.stream_number;
  report.serial = record.stream_serial;
  report.type = record.type_key != nullptr ? record.type_key : "unknown";
  report.offset = record.first_page_offset;
  return report;
}

void finish_stream(stream_record* record) {
  if (record == nullptr) return;
  if (record->on_end != nullptr) {
    record->on_end(record);
  } else {
    report_end_stream(record->sink, plain_stream_report(*record));
  }
}

void other_on_page(stream_record* record, const page_view& page) {
  // Nothing reads these packets: their bytes are counted, never stored.
  packet_assembler_keep_bytes(&record->assembler, 0, 0);
  packet_assembler_add_page(&record->assembler, page);
  while (packet_assembler_next_packet(&record->assembler, nullptr) > 0) {
  }
}

void invalid_on_page(stream_record*, const page_view&) {}

}  // namespace korrin
