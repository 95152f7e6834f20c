// The report sink: where the findings of a scan go. Code that finds
// something builds a finding and hands it to the sink it was given; it never
// decides where or how the finding is shown.
#ifndef KORRIN_REPORT_SINK_H_
#define KORRIN_REPORT_SINK_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include "report/finding.h"
#include "report/page_report.h"

namespace korrin {

// korrin-check's --decode: whether the codec analysers decode the audio
// through the codecs' reference libraries, when a figure of the decoded
// samples becomes a warning, and the memory the decoders of one scan may
// hold at once. One per scan (a scan runs on one thread), so memory_left
// needs no lock; the decode layer takes from it and gives back
// (decode/decode_figures.h).
struct decode_request {
  // More clipped samples (|x| >= 1.0) in a stream than this warn; -1: never.
  int64_t clip_limit = -1;
  // A silence (every channel below -90 dBFS) longer than this many seconds
  // warns; negative: never.
  double silence_limit = -1;
  // Bytes the scan's decoders may still take: a stream's decoder that would
  // take more is not set up, and the stream is reported as not decoded.
  int64_t memory_left = 0;
};

// What a scan keeps of a stream's comment header for the stream's end
// record, when its sink takes end records. A program that shows less than
// every comment whole says so here, and the scan keeps only what it shows.
// Without it (a null comment_keeping) the vendor and every comment are kept
// whole.
struct comment_keeping {
  // 0: nothing of the comment header is kept (the end record goes without
  // the vendor and the comments: the program shows neither).
  int32_t keep = 1;
  // What to keep of one comment, while the header is in memory: returns 1
  // with *kept set to the bytes to keep in its place and *digested 1 when
  // they are the program's own digest of it (which only the program reads)
  // rather than a part of the comment; 0 to keep it whole; -1 when memory
  // ran out (the end record then goes without its comments). Null: every
  // comment is kept whole.
  int32_t (*reduce)(const void* context, const text_span& comment, std::string* kept,
                    int32_t* digested) = nullptr;
  const void* reduce_context = nullptr;
  // A stream whose comment header grows past large_header_bytes calls
  // hold_large(large_context, 1) before it grows further, which may wait
  // while other scans hold headers as large, and hold_large(large_context,
  // 0) once its analysis ends. Null: no bound.
  void (*hold_large)(void* context, int32_t hold) = nullptr;
  void* large_context = nullptr;
  // 0: the program shows no stream record, so a digest only the record
  // holds (a stream's audio_sha256) is not computed, and the end record
  // goes without it; the checks read no such digest.
  int32_t record_digests = 1;
  // Null: nothing is decoded (korrin, and korrin-check without --decode).
  // Not owned; lives as long as the scan.
  decode_request* decode = nullptr;
};

// A comment header of more bytes than this is large (comment_keeping).
inline constexpr int64_t large_header_bytes = int64_t{64} << 20;

struct stream_codecs;  // stream/stream_codecs.h

// A sink is a set of callbacks over its own context. Calls for one file come
// in this order: begin_file once; then findings and stream ends as the scan
// meets them; then end_file once. A null callback is skipped. One sink serves
// one scan at a time; scans on different threads use different sinks.
struct report_sink {
  // name is the file name as given; opened is 0 when the file could not be
  // opened (an open-error finding follows).
  void (*begin_file)(report_sink* sink, const char* name, int32_t opened) = nullptr;
  void (*on_finding)(report_sink* sink, const finding& found) = nullptr;
  void (*end_stream)(report_sink* sink, const stream_report& stream) = nullptr;
  void (*end_file)(report_sink* sink, const file_report& file) = nullptr;
  // Each captured page after its findings (before the end of the stream it
  // ends), and each hole before its finding. Null: the scan makes no page
  // reports at all.
  void (*on_page)(report_sink* sink, const page_report& page) = nullptr;
  void* context = nullptr;
  // Findings of a lower severity reach on_finding with an empty text: a
  // sink that shows none of them is spared formatting them (a comment of a
  // hundred kilobytes among them).
  int32_t text_severity = severity_info;
  // Set by report_finding for every warning and error, shown or not; reset
  // by report_begin_file.
  int32_t file_flawed = 0;
  // How the scan keeps comment headers for end records; not owned.
  const comment_keeping* keeping = nullptr;
  // Analysers for stream types the scan names but does not analyse, bound
  // by the scan to the streams of those types it meets; null (korrin's own
  // report) leaves every such stream unread. Not owned; a stage in front of
  // another hands on its downstream's.
  const stream_codecs* codecs = nullptr;
};

// Resets file_flawed and calls begin_file. A null sink is ignored.
void report_begin_file(report_sink* sink, const char* name, int32_t opened);

// Formats the finding's text from format (printf-style, the message exactly
// as printed, with its own lead-in and line end), marks the file flawed when
// the code's severity is warning or error, and hands the finding to
// on_finding (with no text when its severity is below the sink's
// text_severity). found.code must not be null. The text field of found is
// ignored and replaced. A null sink is ignored.
// Keep the format a literal at the call site, beside the finding's code.
void report_finding(report_sink* sink, const finding& found, const char* format, ...)
    __attribute__((format(printf, 3, 4)));

// Hands on a finding that an earlier sink already formatted (a stage of a
// chain of sinks): marks the file flawed when the severity is warning or
// error, and calls on_finding with found as it is. A null sink is ignored.
void report_pass_finding(report_sink* sink, const finding& found);

void report_end_stream(report_sink* sink, const stream_report& stream);

// Fills file.flawed from the sink and calls end_file.
void report_end_file(report_sink* sink, file_report file);

// korrin's own report: each finding's text written as it stands to out,
// gated by the verbosity switches.
struct text_sink_state {
  std::FILE* out = nullptr;
  int32_t info_enabled = 1;      // info findings are shown
  int32_t warnings_enabled = 1;  // warning findings are shown; errors always are
  // Texts are written through write_terminal_text (for a terminal), so
  // the bytes of a file or a file name cannot drive it.
  int32_t escape_controls = 0;
  // errno of the first write to out that failed, ENOMEM for a text that
  // could not be formatted whole (it is not written); 0 while all went well.
  // The report is then incomplete, and the caller must say so.
  int32_t write_error = 0;
};

// A sink over state, which must outlive it.
report_sink text_sink(text_sink_state* state);

}  // namespace korrin

#endif  // KORRIN_REPORT_SINK_H_
