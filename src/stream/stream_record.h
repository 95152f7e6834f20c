// One logical stream of a file as the scan keeps it: its identity, the
// ordering flags, its packet assembler, the handlers its type binds and the
// analysis state behind them. Knows no codec: the state is an opaque handle
// that the codec which made it releases.
#ifndef KORRIN_STREAM_STREAM_RECORD_H_
#define KORRIN_STREAM_STREAM_RECORD_H_

#include <cstdint>
#include <memory>

#include "ogg/packet_assembler.h"
#include "ogg/page.h"
#include "report/finding.h"
#include "report/sink.h"

namespace korrin {

// Why a stream was closed to its handler.
inline constexpr int32_t fault_none = 0;
inline constexpr int32_t fault_page_after_eos = 1;  // also set when a stream ends normally
inline constexpr int32_t fault_new_stream_before_eos = 2;

// Frees an analysis state through the function its codec supplied; a null
// function frees nothing.
struct analysis_release {
  void (*release)(void* state) = nullptr;
  void operator()(void* state) const {
    if (release != nullptr) release(state);
  }
};
// The owning handle of a stream's analysis state.
using analysis_handle = std::unique_ptr<void, analysis_release>;

struct stream_record;
// Handles one page of the stream. The page is valid only during the call.
using page_handler = void (*)(stream_record* record, const page_view& page);
// Finishes the stream: reports what is left to say about it and hands the
// stream's end record to the sink once (report_end_stream).
using end_handler = void (*)(stream_record* record);

struct stream_record {
  page_handler on_page = nullptr;
  end_handler on_end = nullptr;  // null: finish_stream reports the plain end record
  int32_t ended = 0;             // pages are no longer handed to on_page
  int32_t placement_fault = fault_none;
  int32_t fault_reported = 0;
  int32_t just_created = 0;  // created for the page now being processed
  int32_t next_sequence = 0;
  int32_t sequence_lost = 0;  // the previous page broke the sequence
  int32_t page_bos = 0;       // flags of the latest recorded page
  int32_t page_eos = 0;
  int32_t stream_number = 0;  // 1-based, in order of first appearance
  uint32_t stream_serial = 0;
  int32_t last_page_length = -1;  // header and body of the latest page of the stream met
  // Set to 1 by a codec whose checks read every byte of its packets, as its
  // type is found: the scan then asks its readers, where it has them, for
  // the folds of the pages they read from then on (page_view::piece_folds),
  // so that a file of other streams costs them nothing.
  int32_t wants_piece_folds = 0;
  const char* stream_type = nullptr;  // the name the report shows; a constant, not owned
  // The type as the stream's end record names it ("opus", "vorbis", ...,
  // "unknown", "invalid"); a constant, not owned.
  const char* type_key = nullptr;
  int64_t first_page_offset = -1;  // file offset of the stream's first page
  int64_t last_page_offset = -1;   // of the latest page of the stream met
  report_sink* sink = nullptr;     // where the stream's findings go; not owned
  // Memory ran out for the stream's analysis or, as its type was found, for
  // its first page: set by the handler, told and cleared by the scan after
  // the page (as a shortage of the assembler is, see out_of_memory there).
  int32_t out_of_memory = 0;
  // What the handler made of the page now being processed, for a sink that
  // takes page reports (report/page_report.h); the scan resets them before
  // each handler call. page_samples stays -1 for a codec that is not
  // timed; a timed codec sets it (0 for a page with no audio packet) and
  // the smallest and largest packet durations of the page (-1: none).
  int64_t page_samples = -1;
  int32_t page_packet_samples_min = -1;
  int32_t page_packet_samples_max = -1;
  // The samples a second those are counted at (48000 for Opus, the
  // identification header's rate for Vorbis); 0 while not known.
  int32_t page_sample_rate = 0;
  packet_assembler assembler;
  analysis_handle analysis;
};

// A finding of code about the stream as a whole: its number and serial,
// placed at the latest page of the stream that was met.
finding stream_finding(const stream_record& record, report_code code);

// A finding of code about one page of the stream: placed at the page, with
// its length, sequence number and granule position.
finding page_finding(const stream_record& record, const page_view& page, report_code code);

// The stream's end record without analysed fields.
stream_report plain_stream_report(const stream_record& record);

// Ends the stream: its on_end handler when it has one, else the plain end
// record to the sink. A null record is ignored.
void finish_stream(stream_record* record);

// The handlers of streams that are typed but not analysed: their packets are
// drained unread, and their bytes counted, never stored.
void other_on_page(stream_record* record, const page_view& page);
// The handler of streams typed "invalid": their pages are ignored.
void invalid_on_page(stream_record* record, const page_view& page);

}  // namespace korrin

#endif  // KORRIN_STREAM_STREAM_RECORD_H_
