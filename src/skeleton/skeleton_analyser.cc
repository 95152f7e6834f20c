#include "skeleton/skeleton_analyser.h"

#include <cstring>
#include <new>
#include <vector>

#include "base/wrapping.h"
#include "ogg/packet_assembler.h"
#include "report/values.h"
#include "rules/extended_codes.h"
#include "skeleton/skeleton_headers.h"

namespace korrin {
namespace {

// A fisbone packet's signature.
constexpr char fisbone_magic[] = "fisbone";  // with its NUL: 8 bytes

// Far more fisbones than any link has streams; past it the record keeps no
// more serials, so a hostile stream of fisbones leaves memory bounded.
constexpr size_t fisbone_limit = 4096;

struct skeleton_state {
  int32_t packets_seen = 0;
  int32_t has_version = 0;
  skeleton_fishead head;
  int64_t fisbone_count = 0;
  std::vector<int64_t> serials;  // of the fisbones, in order, up to fisbone_limit
  int64_t byte_total = 0;
};

void release_state(void* state) { delete static_cast<skeleton_state*>(state); }

skeleton_state* state_of(stream_record* record) {
  if (record->analysis.get_deleter().release != release_state) return nullptr;
  return static_cast<skeleton_state*>(record->analysis.get());
}

finding skeleton_finding(const stream_record& record, const page_view& page, extended_code code) {
  finding found = page_finding(record, page, report_code::stream_start);
  found.code = &code_entry(code);
  return found;
}

void read_fishead(stream_record* record, skeleton_state* state, const packet_view& packet,
                  const page_view& page) {
  const int32_t stream = record->stream_number;
  skeleton_fishead& head = state->head;
  const int32_t parsed = parse_skeleton_fishead(packet.content_at, packet.content_size, &head);
  if (parsed >= 0) state->has_version = 1;
  if (parsed >= 0 && head.version_major != 3 && head.version_major != 4) {
    const report_value values[] = {integer_value("stream", stream),
                                   integer_value("version_major", head.version_major),
                                   integer_value("version_minor", head.version_minor),
                                   integer_value("packet_byte", skeleton_fishead_version_at)};
    report_finding(
        record->sink,
        with_values(skeleton_finding(*record, page, extended_code::skeleton_fishead_version),
                    values),
        "WARNING: Skeleton fishead of stream %d: version %d.%d, not 3 or 4\n", stream,
        head.version_major, head.version_minor);
  }
  if (parsed <= 0) {
    const int32_t expected =
        parsed == 0 && head.version_major == 4 ? skeleton_fishead_size_4 : skeleton_fishead_size_3;
    const report_value values[] = {integer_value("stream", stream),
                                   integer_value("packet_size", packet.content_size),
                                   integer_value("expected", expected)};
    report_finding(
        record->sink,
        with_values(skeleton_finding(*record, page, extended_code::skeleton_fishead_short), values),
        "WARNING: Skeleton fishead of stream %d has %d bytes, not %d\n", stream,
        packet.content_size, expected);
    return;
  }
  const struct {
    const char* name;
    int64_t denominator;
    int32_t at;
  } times[] = {
      {"presentation_time", head.presentation_denominator, skeleton_fishead_presentation_at + 8},
      {"basetime", head.basetime_denominator, skeleton_fishead_basetime_at + 8}};
  for (const auto& t : times) {
    if (t.denominator != 0) continue;
    const report_value values[] = {integer_value("stream", stream), text_value("time", t.name),
                                   integer_value("packet_byte", t.at)};
    report_finding(
        record->sink,
        with_values(skeleton_finding(*record, page, extended_code::skeleton_fishead_denominator),
                    values),
        "WARNING: Skeleton fishead of stream %d: %s has denominator 0\n", stream, t.name);
  }
}

void read_fisbone(stream_record* record, skeleton_state* state, const packet_view& packet,
                  const page_view& page) {
  const int32_t stream = record->stream_number;
  skeleton_fisbone bone;
  const int32_t parsed = parse_skeleton_fisbone(packet.content_at, packet.content_size, &bone);
  if (parsed == 0 || bone.fields_at < skeleton_fisbone_fixed_size) {
    const report_value values[] = {integer_value("stream", stream),
                                   integer_value("packet_size", packet.content_size),
                                   integer_value("fields_offset", parsed ? bone.fields_offset : 0)};
    report_finding(
        record->sink,
        with_values(skeleton_finding(*record, page, extended_code::skeleton_fisbone_short), values),
        "WARNING: Skeleton fisbone of stream %d: %d bytes do not hold its fixed fields and "
        "message header fields\n",
        stream, packet.content_size);
    if (parsed == 0) return;
  }
  state->fisbone_count += 1;
  bool duplicate = false;
  for (const int64_t serial : state->serials) duplicate = duplicate || serial == bone.serial;
  if (duplicate) {
    const report_value values[] = {integer_value("stream", stream),
                                   integer_value("fisbone_serial", bone.serial)};
    report_finding(
        record->sink,
        with_values(skeleton_finding(*record, page, extended_code::skeleton_fisbone_duplicate),
                    values),
        "WARNING: Skeleton stream %d has a second fisbone for serial %08x\n", stream, bone.serial);
  } else if (state->serials.size() < fisbone_limit) {
    try {
      state->serials.push_back(bone.serial);
    } catch (const std::bad_alloc&) {
      record->out_of_memory = 1;
    }
  }
  if (bone.granulerate_denominator == 0) {
    const report_value values[] = {
        integer_value("stream", stream), integer_value("fisbone_serial", bone.serial),
        integer_value("packet_byte", skeleton_fisbone_granulerate_at + 8)};
    report_finding(
        record->sink,
        with_values(skeleton_finding(*record, page, extended_code::skeleton_fisbone_granulerate),
                    values),
        "WARNING: Skeleton fisbone for serial %08x in stream %d: granule rate denominator 0\n",
        bone.serial, stream);
  }
  if (bone.fields_at >= skeleton_fisbone_fixed_size &&
      !skeleton_fields_have_content_type(packet.content_at + bone.fields_at, bone.fields_size)) {
    const report_value values[] = {integer_value("stream", stream),
                                   integer_value("fisbone_serial", bone.serial),
                                   integer_value("packet_byte", bone.fields_at)};
    report_finding(
        record->sink,
        with_values(skeleton_finding(*record, page, extended_code::skeleton_fisbone_content_type),
                    values),
        "WARNING: Skeleton fisbone for serial %08x in stream %d has no Content-Type field\n",
        bone.serial, stream);
  }
}

void analyse_skeleton_page(stream_record* record, const page_view& page) {
  skeleton_state* state = state_of(record);
  if (state == nullptr) {
    other_on_page(record, page);
    return;
  }
  // Skeleton packets are small and read whole.
  packet_assembler_keep_bytes(&record->assembler, packet_keep_all, packet_keep_all);
  packet_assembler_add_page(&record->assembler, page);
  packet_view packet;
  for (;;) {
    const int32_t result = packet_assembler_next_packet(&record->assembler, &packet);
    if (result == 0) break;
    if (result < 0) continue;
    if (state->packets_seen++ == 0) {
      read_fishead(record, state, packet, page);
    } else if (packet.content_size >= 8 &&
               std::memcmp(packet.content_at, fisbone_magic, sizeof fisbone_magic) == 0) {
      read_fisbone(record, state, packet, page);
    }
    // Index packets (Skeleton 4) and the empty packet that ends the stream
    // are not read.
  }
  state->byte_total =
      wrapping_add(state->byte_total, int64_t{page.header_size} + int64_t{page.body_size});
}

void summarise_skeleton_stream(stream_record* record) {
  skeleton_state* state = state_of(record);
  stream_report report = plain_stream_report(*record);
  if (state == nullptr) {
    report_end_stream(record->sink, report);
    return;
  }
  report_value fields[6];
  int32_t count = 0;
  if (state->has_version) {
    fields[count++] = integer_value("version_major", state->head.version_major);
    fields[count++] = integer_value("version_minor", state->head.version_minor);
  }
  fields[count++] = integer_value("fisbone_count", state->fisbone_count);
  fields[count++] = integer_list_value("fisbone_serials", state->serials.data(),
                                       static_cast<int32_t>(state->serials.size()));
  fields[count++] = integer_value("data_bytes", state->byte_total);
  report.fields = fields;
  report.field_count = count;
  report_end_stream(record->sink, report);
  record->analysis.reset();
}

}  // namespace

void attach_skeleton_analyser(stream_record* record) {
  record->on_page = analyse_skeleton_page;
  record->on_end = summarise_skeleton_stream;
  record->analysis =
      analysis_handle(new (std::nothrow) skeleton_state, analysis_release{release_state});
}

}  // namespace korrin
