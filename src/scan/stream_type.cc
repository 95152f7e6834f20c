#include "scan/stream_type.h"

#include <cstring>

#include "opus/opus_analyser.h"
#include "report/values.h"
#include "stream/stream_codecs.h"

namespace korrin {
namespace {

struct type_magic;
// Binds the handlers of a stream whose first packet matched row.
using attach_function = void (*)(stream_record* record, const type_magic& row);

// A first packet's signature: the length it requires, the bytes compared at
// its start, and what a match makes of the stream.
struct type_magic {
  int32_t min_length;
  bool exact_length;  // the packet must be exactly min_length bytes
  const char* magic;
  int32_t magic_size;
  const char* type_name;  // as the report shows it
  const char* type_key;   // as the stream's end record names it
  attach_function attach;
  bool hint;  // point the user to dellwyn
};

// korrin's own Opus analyser, and then what the sink brings for Opus
// streams besides it (a reader of their audio packets, say).
void attach_opus(stream_record* record, const type_magic& row) {
  attach_opus_analyser(record);
  const codec_attach attach =
      find_stream_codec(record->sink != nullptr ? record->sink->codecs : nullptr, row.type_key);
  if (attach != nullptr) attach(record);
}

// A type the scan does not analyse, unless the sink brings an analyser for
// it; that analyser then takes the stream from its first page on.
void attach_other(stream_record* record, const type_magic& row) {
  start_other_stream(record, row.type_name, row.type_key);
  const codec_attach attach =
      find_stream_codec(record->sink != nullptr ? record->sink->codecs : nullptr, row.type_key);
  if (attach != nullptr) attach(record);
}

// Tried in order; the first row whose length condition holds and whose bytes
// match wins. The Opus row asks for the 19 bytes of the shortest valid
// identification header, not only the 8 it compares.
constexpr type_magic type_magic_table[] = {
    {19, false, "OpusHead", 8, "opus", "opus", attach_opus, false},
    {7, false, "\x01vorbis", 7, "Vorbis", "vorbis", attach_other, true},
    {7, false, "\x80theora", 7, "Theora", "theora", attach_other, true},
    {8, false, "OggMIDI\0", 8, "MIDI", "midi", attach_other, false},
    {5, false,
     "\x7F"
     "FLAC",
     5, "FLAC", "flac", attach_other, false},
    {4, true, "fLaC", 4, "FLAC (legacy)", "flac_legacy", attach_other, false},
    {8, false, "Speex   ", 8, "speex", "speex", attach_other, false},
    {8, false, "fishead\0", 8, "skeleton", "skeleton", attach_other, false},
    {5, false, "BBCD\0", 5, "dirac", "dirac", attach_other, false},
    {8, false, "KW-DIRAC", 8, "dirac (legacy)", "dirac_legacy", attach_other, false},
    {8, false, "\x80kate\0\0\0", 8, "Kate", "kate", attach_other, true},
};

const type_magic* match_type(const packet_view& packet) {
  const int32_t length = packet.content_size;
  for (const type_magic& row : type_magic_table) {
    bool length_ok = row.exact_length ? length == row.min_length : length >= row.min_length;
    if (length_ok &&
        std::memcmp(packet.content_at, row.magic, static_cast<size_t>(row.magic_size)) == 0)
      return &row;
  }
  return nullptr;
}

}  // namespace

void start_invalid_stream(stream_record* record) {
  record->stream_type = "invalid";
  record->type_key = "invalid";
  record->on_page = invalid_on_page;
  record->on_end = nullptr;
}

void start_other_stream(stream_record* record, const char* type_name, const char* type_key) {
  record->stream_type = type_name != nullptr ? type_name : "unknown";
  record->type_key = type_key != nullptr ? type_key : "unknown";
  record->on_page = other_on_page;
  record->on_end = nullptr;
}

void detect_stream_type(stream_record* record, const page_view& page) {
  const int32_t serial = page_serial(page);
  packet_assembler_init(&record->assembler, serial);
  // A packet that completes on a stream's first page lies within it, so it
  // is read in place; nothing needs storing.
  packet_assembler_keep_bytes(&record->assembler, 0, 0);
  packet_assembler_add_page(&record->assembler, page);
  packet_view packet;
  bool hint = false;
  if (record->assembler.out_of_memory) {
    // Nothing is known of the stream but that memory ran out for it, which
    // the scan tells; its pages are ignored from here on.
    record->out_of_memory = 1;
    start_invalid_stream(record);
  } else if (packet_assembler_next_packet(&record->assembler, &packet) <= 0) {
    report_finding(record->sink, page_finding(*record, page, report_code::stream_no_packet),
                   "WARNING: Invalid header page, no packet found\n");
    start_invalid_stream(record);
  } else {
    const type_magic* row = match_type(packet);
    if (row == nullptr) {
      start_other_stream(record, nullptr, nullptr);
    } else {
      row->attach(record, *row);
      hint = row->hint;
    }
  }
  if (packet_assembler_next_packet(&record->assembler, nullptr) > 0) {
    const report_value values[] = {integer_value("stream", record->stream_number)};
    report_finding(
        record->sink,
        with_values(page_finding(*record, page, report_code::stream_multiple_packets), values),
        "WARNING: Invalid header page in stream %d, contains multiple packets\n",
        record->stream_number);
  }
  if (hint) {
    const report_value values[] = {text_value("type", record->stream_type)};
    report_finding(record->sink,
                   with_values(page_finding(*record, page, report_code::stream_hint), values),
                   "Use dellwyn for more information on this file.\n");
  }
  // The stream's own handler sees this page again, from an empty assembler.
  packet_assembler_release(&record->assembler);
  packet_assembler_init(&record->assembler, serial);
}

}  // namespace korrin
