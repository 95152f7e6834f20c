// Every finding code of korrin's report, each one constexpr entry of one
// table with its severity and a one-line meaning. A code names one message
// format and never changes once published; scripts select findings by it.
// The heading "Processing file" is no finding: sinks print it from
// begin_file.
#ifndef KORRIN_REPORT_CODES_H_
#define KORRIN_REPORT_CODES_H_

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace korrin {

// Severities, in rising order. info never marks the file as flawed; warning
// and error always do, whether or not a sink shows them.
inline constexpr int32_t severity_info = 0;
inline constexpr int32_t severity_warning = 1;
inline constexpr int32_t severity_error = 2;

// The word for a severity, as JSON Lines and --list-codes show it: "info",
// "warning" or "error". A value out of range gives "info". Forms with words
// of their own (SARIF's and gcc's "note") map from these.
constexpr const char* severity_word(int32_t severity) {
  return severity == severity_error ? "error" : severity == severity_warning ? "warning" : "info";
}

// Where a code comes from: korrin's report (this table), or a check only
// korrin-check makes (src/rules/extended_codes.h).
inline constexpr int32_t origin_report = 0;
inline constexpr int32_t origin_extended = 1;

// The word for an origin: "report" or "extended". A value out of range
// gives "report".
constexpr const char* origin_word(int32_t origin) {
  return origin == origin_extended ? "extended" : "report";
}

// One finding code. Entries live in constexpr tables for the whole run; a
// finding points at its entry and never owns it.
struct code_info {
  // The entry's place among the codes of its origin: for korrin's and the
  // extended checks' codes, its row in its table, the value of its id.
  int32_t row = 0;
  int32_t origin = origin_report;
  const char* name = nullptr;  // stable, lower-case and dotted: "ogg.hole"
  int32_t severity = severity_info;
  const char* meaning = nullptr;  // one line
  // Extended codes only (null for korrin's own): where the rule the code
  // holds a file to is published, and what it says.
  const char* reference = nullptr;
  const char* rule = nullptr;
  // A code's longer page (korrin-check's --explain) is korrin-check's own:
  // src/korrin_check/code_pages.h.
};

// The codes of korrin's report, in the order of report_codes.
enum class report_code : int32_t {
  // The file and the container.
  file_open,
  file_read,
  file_out_of_memory,
  file_no_ogg,
  ogg_hole,
  ogg_sequence_gap,
  // Logical streams and their placement.
  stream_no_processor,
  stream_start,
  stream_serial,
  stream_after_eos,
  stream_muxing,
  stream_bos_missing,
  stream_bos_mid_stream,
  stream_eos_missing,
  stream_end,
  stream_no_packet,
  stream_multiple_packets,
  stream_hint,
  // Opus headers and comments.
  opus_id_header_invalid,
  opus_id_header_low_preskip,
  opus_comment_header_invalid,
  opus_comment_header_corrupted,
  opus_vendor,
  opus_comments,
  opus_comment,
  opus_comment_no_separator,
  opus_comment_field_name,
  opus_comment_utf8_lead,
  opus_comment_utf8_short,
  opus_comment_utf8,
  // Opus audio packets and granule positions.
  opus_packet_header,
  opus_packet_empty,
  opus_packet_toc,
  opus_discontinuity,
  opus_granule_decreases,
  opus_granule_negative_samples,
  opus_granule_behind,
  opus_granule_ahead,
  opus_granule_no_packet,
  opus_granule_nonpositive,
  // The end-of-stream summary of an Opus stream.
  opus_summary,
  opus_summary_empty,
  opus_summary_negative_duration,
  opus_summary_holes,
  opus_summary_end_trimming,
  opus_summary_muxing_delay,
  opus_summary_pre_skip,
  opus_summary_gain,
  opus_summary_channels,
  opus_summary_input_rate,
  opus_summary_streams,
  opus_summary_mapping,
  opus_summary_demixing,
  opus_summary_packet_duration,
  opus_summary_page_duration,
  opus_summary_data_length,
  opus_summary_playback_length,
  opus_summary_bitrate,
  count  // not a code: the number of codes
};

inline constexpr int32_t report_code_count = static_cast<int32_t>(report_code::count);

// A row of a code table: of the table at row, of origin; an extended code
// also names its rule's reference and text (null for korrin's own).
constexpr code_info code_row(int32_t row, int32_t origin, const char* name, int32_t severity,
                             const char* meaning, const char* reference = nullptr,
                             const char* rule = nullptr) {
  code_info c;
  c.row = row;
  c.origin = origin;
  c.name = name;
  c.severity = severity;
  c.meaning = meaning;
  c.reference = reference;
  c.rule = rule;
  return c;
}

// A row of report_codes.
constexpr code_info report_entry(report_code id, const char* name, int32_t severity,
                                 const char* meaning) {
  return code_row(static_cast<int32_t>(id), origin_report, name, severity, meaning);
}

inline constexpr code_info report_codes[] = {
    // The file and the container.
    report_entry(report_code::file_open, "file.open", severity_error,
                 "the file could not be opened"),
    report_entry(report_code::file_read, "file.read", severity_error,
                 "reading the file failed part-way"),
    report_entry(report_code::file_out_of_memory, "file.out_of_memory", severity_error,
                 "memory ran out while the file was read or checked; what it could not hold is "
                 "not reported"),
    report_entry(report_code::file_no_ogg, "file.no_ogg", severity_error,
                 "no checksum-verified Ogg page was found in the file"),
    report_entry(report_code::ogg_hole, "ogg.hole", severity_warning,
                 "bytes that belong to no valid page were skipped"),
    report_entry(report_code::ogg_sequence_gap, "ogg.sequence_gap", severity_warning,
                 "a page's sequence number is not the next expected"),
    // Logical streams and their placement.
    report_entry(report_code::stream_no_processor, "stream.no_processor", severity_error,
                 "no record could be made for a stream; scan stopped"),
    report_entry(report_code::stream_start, "stream.start", severity_info,
                 "a new logical stream begins, with its type"),
    report_entry(report_code::stream_serial, "stream.serial", severity_info,
                 "a serial number that some tools mishandle (0 or 0xFFFFFFFF)"),
    report_entry(report_code::stream_after_eos, "stream.after_eos", severity_warning,
                 "a page of a stream after its end-of-stream page"),
    report_entry(report_code::stream_muxing, "stream.muxing", severity_warning,
                 "a new stream began before every earlier stream ended"),
    report_entry(report_code::stream_bos_missing, "stream.bos_missing", severity_warning,
                 "a stream's first page lacks the start flag"),
    report_entry(report_code::stream_bos_mid_stream, "stream.bos_mid_stream", severity_warning,
                 "a page after a stream's first carries the start flag"),
    report_entry(report_code::stream_eos_missing, "stream.eos_missing", severity_warning,
                 "the file ended before the stream's end-of-stream page"),
    report_entry(report_code::stream_end, "stream.end", severity_info,
                 "a stream's end-of-stream page was read"),
    report_entry(report_code::stream_no_packet, "stream.no_packet", severity_warning,
                 "a stream's first page completes no packet"),
    report_entry(report_code::stream_multiple_packets, "stream.multiple_packets", severity_warning,
                 "a stream's first page holds more than one packet"),
    report_entry(report_code::stream_hint, "stream.hint", severity_info,
                 "another tool analyses this stream type further"),
    // Opus headers and comments.
    report_entry(report_code::opus_id_header_invalid, "opus.id_header.invalid", severity_warning,
                 "the identification header cannot be decoded"),
    report_entry(report_code::opus_id_header_low_preskip, "opus.id_header.low_preskip",
                 severity_warning, "pre-skip below 120 samples (2.5 ms)"),
    report_entry(report_code::opus_comment_header_invalid, "opus.comment_header.invalid",
                 severity_warning, "the comment header cannot be decoded"),
    report_entry(report_code::opus_comment_header_corrupted, "opus.comment_header.corrupted",
                 severity_warning, "a length in the comment header runs past its end"),
    report_entry(report_code::opus_vendor, "opus.vendor", severity_info,
                 "the comment header's vendor string"),
    report_entry(report_code::opus_comments, "opus.comments", severity_info,
                 "user comments follow"),
    report_entry(report_code::opus_comment, "opus.comment", severity_info,
                 "one well-formed user comment"),
    report_entry(report_code::opus_comment_no_separator, "opus.comment.no_separator",
                 severity_warning, "a user comment without '='"),
    report_entry(report_code::opus_comment_field_name, "opus.comment.field_name", severity_warning,
                 "a field name byte outside 0x20 to 0x7D"),
    report_entry(report_code::opus_comment_utf8_lead, "opus.comment.utf8_lead", severity_warning,
                 "a comment value byte that cannot begin UTF-8"),
    report_entry(report_code::opus_comment_utf8_short, "opus.comment.utf8_short", severity_warning,
                 "a comment value ends inside a UTF-8 sequence"),
    report_entry(
        report_code::opus_comment_utf8, "opus.comment.utf8", severity_warning,
        "an ill-formed UTF-8 sequence in a comment value, or a comment memory ran out for"),
    // Opus audio packets and granule positions.
    report_entry(report_code::opus_packet_header, "opus.packet.header", severity_warning,
                 "a header packet where audio was expected"),
    report_entry(report_code::opus_packet_empty, "opus.packet.empty", severity_warning,
                 "an audio packet of zero bytes"),
    report_entry(report_code::opus_packet_toc, "opus.packet.toc", severity_warning,
                 "an audio packet whose TOC byte or frame count is invalid"),
    report_entry(report_code::opus_discontinuity, "opus.discontinuity", severity_warning,
                 "packets were lost with a missing page"),
    report_entry(report_code::opus_granule_decreases, "opus.granule.decreases", severity_warning,
                 "a page's granule position is below the previous"),
    report_entry(report_code::opus_granule_negative_samples, "opus.granule.negative_samples",
                 severity_warning, "a page carries fewer samples than its granule says"),
    report_entry(report_code::opus_granule_behind, "opus.granule.behind", severity_warning,
                 "fewer samples counted than the granule position says"),
    report_entry(report_code::opus_granule_ahead, "opus.granule.ahead", severity_warning,
                 "more samples counted than the granule position says"),
    report_entry(report_code::opus_granule_no_packet, "opus.granule.no_packet", severity_warning,
                 "a positive granule on a page that completes no packet"),
    report_entry(report_code::opus_granule_nonpositive, "opus.granule.nonpositive",
                 severity_warning, "a zero or negative granule on an audio page"),
    // The end-of-stream summary of an Opus stream.
    report_entry(report_code::opus_summary, "opus.summary", severity_info,
                 "the summary of an Opus stream begins"),
    report_entry(report_code::opus_summary_empty, "opus.summary.empty", severity_warning,
                 "the stream holds no audio packet"),
    report_entry(report_code::opus_summary_negative_duration, "opus.summary.negative_duration",
                 severity_error, "the playback length works out negative"),
    report_entry(report_code::opus_summary_holes, "opus.summary.holes", severity_error,
                 "interior holes or more than one page of end trimming"),
    report_entry(report_code::opus_summary_end_trimming, "opus.summary.end_trimming",
                 severity_warning, "more than one packet of end trimming"),
    report_entry(report_code::opus_summary_muxing_delay, "opus.summary.muxing_delay",
                 severity_warning, "the first audio page ends too late for its granule"),
    report_entry(report_code::opus_summary_pre_skip, "opus.summary.pre_skip", severity_info,
                 "summary line: pre-skip"),
    report_entry(report_code::opus_summary_gain, "opus.summary.gain", severity_info,
                 "summary line: playback gain"),
    report_entry(report_code::opus_summary_channels, "opus.summary.channels", severity_info,
                 "summary line: channel count"),
    report_entry(report_code::opus_summary_input_rate, "opus.summary.input_rate", severity_info,
                 "summary line: original sample rate"),
    report_entry(report_code::opus_summary_streams, "opus.summary.streams", severity_info,
                 "summary line: stream and coupled counts"),
    report_entry(report_code::opus_summary_mapping, "opus.summary.mapping", severity_info,
                 "summary line: channel mapping family and table"),
    report_entry(report_code::opus_summary_demixing, "opus.summary.demixing", severity_info,
                 "summary line: ambisonic demixing matrix size"),
    report_entry(report_code::opus_summary_packet_duration, "opus.summary.packet_duration",
                 severity_info, "summary line: packet durations"),
    report_entry(report_code::opus_summary_page_duration, "opus.summary.page_duration",
                 severity_info, "summary line: page durations"),
    report_entry(report_code::opus_summary_data_length, "opus.summary.data_length", severity_info,
                 "summary line: data length and overhead"),
    report_entry(report_code::opus_summary_playback_length, "opus.summary.playback_length",
                 severity_info, "summary line: playback length"),
    report_entry(report_code::opus_summary_bitrate, "opus.summary.bitrate", severity_info,
                 "summary line: average bitrates"),
};

// Whether row i of table has id i and the origin given, a severity in
// range, a name and a meaning, and a rule (with its reference) exactly when
// it is an extended code.
template <size_t size>
constexpr bool code_table_is_sound(const code_info (&table)[size], int32_t origin) {
  for (size_t i = 0; i < size; ++i) {
    const code_info& c = table[i];
    if (c.row != static_cast<int32_t>(i) || c.origin != origin) return false;
    if (c.severity < severity_info || c.severity > severity_error) return false;
    if (c.name == nullptr || c.meaning == nullptr) return false;
    const bool has_rule = c.reference != nullptr && c.rule != nullptr;
    const bool has_none = c.reference == nullptr && c.rule == nullptr;
    if (origin == origin_extended ? !has_rule : !has_none) return false;
  }
  return true;
}

static_assert(std::size(report_codes) == static_cast<size_t>(report_code_count),
              "one row per code of korrin's report");
static_assert(code_table_is_sound(report_codes, origin_report),
              "row i of report_codes holds code i, without a rule");

// The entry of a code of korrin's report.
constexpr const code_info& code_entry(report_code id) {
  return report_codes[static_cast<size_t>(id)];
}

}  // namespace korrin

#endif  // KORRIN_REPORT_CODES_H_
