// A finding: one thing the scan of a file learned or found wrong, as data.
// Every message korrin prints is one finding; the text it prints is one of
// the finding's fields, so other outputs can show the same finding without
// parsing the text.
#ifndef KORRIN_REPORT_FINDING_H_
#define KORRIN_REPORT_FINDING_H_

#include <cstdint>

#include "report/codes.h"

namespace korrin {

struct opus_facts;  // report/opus_facts.h

// Bytes as they stand in the file (or in korrin's own text): not
// necessarily UTF-8, may hold NUL bytes. Owns nothing.
struct text_span {
  const unsigned char* at = nullptr;
  int64_t size = 0;
};

// Kinds of report_value.
inline constexpr int32_t value_integer = 0;
inline constexpr int32_t value_real = 1;
inline constexpr int32_t value_text = 2;
inline constexpr int32_t value_integer_list = 3;
inline constexpr int32_t value_text_list = 4;
inline constexpr int32_t value_real_list = 5;

// One named value of a finding or of a stream's end record. name is a
// constant lower_snake_case key ("got", "expected", "comment_index"). Owns
// nothing: every pointer is valid only during the sink call that receives it.
struct report_value {
  const char* name = nullptr;
  int32_t kind = value_integer;
  int64_t integer = 0;                // value_integer
  double real = 0;                    // value_real
  text_span text;                     // value_text
  const int64_t* integers = nullptr;  // value_integer_list: count entries
  const text_span* texts = nullptr;   // value_text_list: count entries
  const double* reals = nullptr;      // value_real_list: count entries
  int32_t count = 0;
};

// Where a finding has no offset, length, stream or page, the field keeps its
// default: offset -1, length -1, stream_number 0, has_page 0.
struct finding {
  // The entry of the finding's code, one per message format: its name
  // ("ogg.hole", "opus.granule.behind"), its severity (code->severity) and
  // meaning. A table's constant, never owned; never null in a finding
  // handed to a sink (make_finding sets it).
  const code_info* code = nullptr;
  // Exact byte offset in the file: of the "OggS" of the page the finding is
  // about, or of the first skipped byte of a hole.
  int64_t offset = -1;
  // Bytes covered from offset: a hole's length, a page's length; -1 if none.
  int64_t length = -1;
  int32_t stream_number = 0;  // 1-based; 0 when not about a stream
  uint32_t serial = 0;        // meaningful when stream_number is not 0
  int32_t has_page = 0;       // sequence and granule are those of a page
  int32_t sequence = 0;       // the page's sequence number as stored (wraps)
  int64_t granule = 0;
  // The values the text is made of, by name.
  const report_value* values = nullptr;
  int32_t value_count = 0;
  // The exact bytes korrin prints for this finding, line end(s) included.
  // Valid only during the sink call. Empty for a finding below the sink's
  // text_severity.
  text_span text;
  // The text could not be formatted whole (memory ran out, or it would be
  // longer than an int counts): text holds at most its start.
  int32_t text_cut = 0;
  // Memory ran out for what the finding is about, which is no fault of the
  // file: korrin's text tells of it in the words of the finding's code (a
  // comment that could not be copied is told as that comment's warning). A
  // program that reports shortages as such shows it as one.
  int32_t out_of_memory = 0;
};

// What a stream's end carries to the sinks: its identity and, for analysed
// streams, every summary figure as a named value (for Opus: the header
// fields, packet and page durations, data and overhead bytes, playback
// length, bitrates, vendor and comments). Valid only during the sink call.
//
// The fields of an Opus stream, in this order (integers unless marked):
//   pre_skip, output_gain_q78, output_gain_db (real), channels, input_rate,
//   mapping_family, stream_count, coupled_count, channel_mapping (integer
//   list; empty for family 0 and 3), demixing_matrix_rows and
//   demixing_matrix_columns (family 3 only),
//   packet_samples_max, packet_samples_min, packet_samples_total,
//   packet_count, page_samples_max, page_samples_min, page_samples_total,
//   page_count, data_bytes, overhead_bytes, playback_samples,
//   playback_seconds (real, exact: playback_samples / 48000),
//   bitrate_kbps (real), bitrate_without_overhead_kbps (real), hard_cbr,
//   vendor (text), comments (text list, every comment in header order),
//   id_header_offset, comment_header_offset (of the pages that end those
//   packets; -1 if not reached).
// A field a stream never reached (no comment header, say) is left out. The
// Opus fields are written from the stream's opus_facts (opus_end_fields),
// which come along; a stage between the scan and a sink may add fields after
// them (korrin-check's extended checks do). korrin-check's Vorbis analyser
// gives a Vorbis stream fields of its own (vorbis/vorbis_analyser.h).
struct stream_report {
  int32_t stream_number = 0;
  uint32_t serial = 0;
  const char* type = nullptr;  // "opus", "vorbis", ..., "unknown", "invalid"
  int64_t offset = -1;         // of the stream's first page
  const report_value* fields = nullptr;
  int32_t field_count = 0;
  // The facts the Opus fields are written from, for every Opus stream; null
  // for streams of any other type. Valid only during the sink call.
  const opus_facts* opus = nullptr;
};

// What the end of one file's scan carries to the sinks.
struct file_report {
  int64_t bytes_read = 0;   // every byte read from the file, exactly
  int32_t opened = 0;       // the file could be opened
  int32_t read_failed = 0;  // a read failed (or the input was a directory)
  int32_t flawed = 0;       // a warning or an error was found
  // Named values about the file as a whole, added by a stage between the
  // scan and a sink (korrin-check's chained links: chain_links,
  // chain_playback_samples, chain_playback_seconds); the scan adds none.
  // Valid only during the sink call.
  const report_value* fields = nullptr;
  int32_t field_count = 0;
};

}  // namespace korrin

#endif  // KORRIN_REPORT_FINDING_H_
