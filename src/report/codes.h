// Every finding code of korrin's report, with its severity and a one-line
// meaning. A code names one message format and never changes once
// published; scripts select findings by it. The heading "Processing file"
// is no finding: sinks print it from begin_file.
#ifndef KORRIN_REPORT_CODES_H_
#define KORRIN_REPORT_CODES_H_

#include <cstdint>
#include <string_view>

#include "report/finding.h"

namespace korrin {

struct code_info {
  const char* code;
  int32_t severity;
  const char* meaning;
};

inline constexpr code_info report_codes[] = {
    // The file and the container.
    {"file.open", severity_error, "the file could not be opened"},
    {"file.read", severity_error, "reading the file failed part-way"},
    {"file.out_of_memory", severity_error, "memory ran out while reading; the rest is not read"},
    {"file.no_ogg", severity_error, "no checksum-verified Ogg page was found in the file"},
    {"ogg.hole", severity_warning, "bytes that belong to no valid page were skipped"},
    {"ogg.sequence_gap", severity_warning, "a page's sequence number is not the next expected"},
    // Logical streams and their placement.
    {"stream.no_processor", severity_error, "no record could be made for a stream; scan stopped"},
    {"stream.start", severity_info, "a new logical stream begins, with its type"},
    {"stream.serial", severity_info, "a serial number that some tools mishandle (0 or 0xFFFFFFFF)"},
    {"stream.after_eos", severity_warning, "a page of a stream after its end-of-stream page"},
    {"stream.muxing", severity_warning, "a new stream began before every earlier stream ended"},
    {"stream.bos_missing", severity_warning, "a stream's first page lacks the start flag"},
    {"stream.bos_mid_stream", severity_warning,
     "a page after a stream's first carries the start flag"},
    {"stream.eos_missing", severity_warning,
     "the file ended before the stream's end-of-stream page"},
    {"stream.end", severity_info, "a stream's end-of-stream page was read"},
    {"stream.no_packet", severity_warning, "a stream's first page completes no packet"},
    {"stream.multiple_packets", severity_warning,
     "a stream's first page holds more than one packet"},
    {"stream.hint", severity_info, "another tool analyses this stream type further"},
    // Opus headers and comments.
    {"opus.id_header.invalid", severity_warning, "the identification header cannot be decoded"},
    {"opus.id_header.low_preskip", severity_warning, "pre-skip below 120 samples (2.5 ms)"},
    {"opus.comment_header.invalid", severity_warning, "the comment header cannot be decoded"},
    {"opus.comment_header.corrupted", severity_warning,
     "a length in the comment header runs past its end"},
    {"opus.vendor", severity_info, "the comment header's vendor string"},
    {"opus.comments", severity_info, "user comments follow"},
    {"opus.comment", severity_info, "one well-formed user comment"},
    {"opus.comment.no_separator", severity_warning, "a user comment without '='"},
    {"opus.comment.field_name", severity_warning, "a field name byte outside 0x20 to 0x7D"},
    {"opus.comment.utf8_lead", severity_warning, "a comment value byte that cannot begin UTF-8"},
    {"opus.comment.utf8_short", severity_warning, "a comment value ends inside a UTF-8 sequence"},
    {"opus.comment.utf8", severity_warning,
     "an ill-formed UTF-8 sequence in a comment value, or a comment memory ran out for"},
    // Opus audio packets and granule positions.
    {"opus.packet.header", severity_warning, "a header packet where audio was expected"},
    {"opus.packet.empty", severity_warning, "an audio packet of zero bytes"},
    {"opus.packet.toc", severity_warning,
     "an audio packet whose TOC byte or frame count is invalid"},
    {"opus.discontinuity", severity_warning, "packets were lost with a missing page"},
    {"opus.granule.decreases", severity_warning, "a page's granule position is below the previous"},
    {"opus.granule.negative_samples", severity_warning,
     "a page carries fewer samples than its granule says"},
    {"opus.granule.behind", severity_warning,
     "fewer samples counted than the granule position says"},
    {"opus.granule.ahead", severity_warning, "more samples counted than the granule position says"},
    {"opus.granule.no_packet", severity_warning,
     "a positive granule on a page that completes no packet"},
    {"opus.granule.nonpositive", severity_warning, "a zero or negative granule on an audio page"},
    // The end-of-stream summary of an Opus stream.
    {"opus.summary", severity_info, "the summary of an Opus stream begins"},
    {"opus.summary.empty", severity_warning, "the stream holds no audio packet"},
    {"opus.summary.negative_duration", severity_error, "the playback length works out negative"},
    {"opus.summary.holes", severity_error, "interior holes or more than one page of end trimming"},
    {"opus.summary.end_trimming", severity_warning, "more than one packet of end trimming"},
    {"opus.summary.muxing_delay", severity_warning,
     "the first audio page ends too late for its granule"},
    {"opus.summary.pre_skip", severity_info, "summary line: pre-skip"},
    {"opus.summary.gain", severity_info, "summary line: playback gain"},
    {"opus.summary.channels", severity_info, "summary line: channel count"},
    {"opus.summary.input_rate", severity_info, "summary line: original sample rate"},
    {"opus.summary.streams", severity_info, "summary line: stream and coupled counts"},
    {"opus.summary.mapping", severity_info, "summary line: channel mapping family and table"},
    {"opus.summary.packet_duration", severity_info, "summary line: packet durations"},
    {"opus.summary.page_duration", severity_info, "summary line: page durations"},
    {"opus.summary.data_length", severity_info, "summary line: data length and overhead"},
    {"opus.summary.playback_length", severity_info, "summary line: playback length"},
    {"opus.summary.bitrate", severity_info, "summary line: average bitrates"},
};

// The entry for code, or null.
inline const code_info* find_report_code(std::string_view code) {
  for (const code_info& c : report_codes) {
    if (code == c.code) return &c;
  }
  return nullptr;
}

}  // namespace korrin

#endif  // KORRIN_REPORT_CODES_H_
