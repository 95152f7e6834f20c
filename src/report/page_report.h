// What the scan tells a sink of each page it captures and each hole it
// skips, for a program that shows a file page by page (korrin-check's page
// records and its drawing). Only a sink that asks for it (report_sink's
// on_page) is told; korrin's report never is.
#ifndef KORRIN_REPORT_PAGE_REPORT_H_
#define KORRIN_REPORT_PAGE_REPORT_H_

#include <cstdint>

namespace korrin {

inline constexpr int32_t page_report_page = 0;  // a captured page
inline constexpr int32_t page_report_hole = 1;  // bytes skipped between pages

// One page or one hole. A hole has only its offset and length; the rest
// keeps its defaults.
struct page_report {
  int32_t kind = page_report_page;
  int64_t offset = 0;         // of the page's "OggS", or of the hole's first byte
  int64_t length = 0;         // header and body of the page; the hole's bytes
  int32_t stream_number = 0;  // 1-based
  uint32_t serial = 0;
  uint32_t sequence = 0;  // as stored
  int64_t granule = 0;    // as stored, read as signed
  int32_t flags = 0;      // the header type byte: 1 continued, 2 first page, 4 last page
  int32_t body_bytes = 0;
  // The page went to its stream's handler; 0 for a page after the stream
  // ended (which completes no packet).
  int32_t handled = 0;
  // Packets that end on the page: its lacing values below 255.
  int32_t packets_completed = 0;
  // Samples (at the codec's rate) of the audio packets the stream's analysis
  // completed on the page (a packet whose start was lost is none of them);
  // -1 when the stream's codec is not timed or the page went to no handler. The smallest and
  // largest of their durations, -1 when the page completed none (or is not timed).
  int64_t samples_completed = -1;
  int32_t packet_samples_min = -1;
  int32_t packet_samples_max = -1;
  // The samples a second they are counted at; 0 when not timed or not known
  // (a timed stream whose header gave no rate).
  int32_t sample_rate = 0;
};

}  // namespace korrin

#endif  // KORRIN_REPORT_PAGE_REPORT_H_
