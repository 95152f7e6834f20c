// What every codec's decoder under korrin-check's --decode shares: the
// figures of a decoded stream as its end record's fields, the warnings the
// limits make of them, the decode.* findings, and the memory bound of the
// decoders of one scan.
#ifndef KORRIN_DECODE_DECODE_FIGURES_H_
#define KORRIN_DECODE_DECODE_FIGURES_H_

#include <cstdint>

#include "decode/sample_figures.h"
#include "ogg/page.h"
#include "report/finding.h"
#include "report/sink.h"
#include "stream/stream_record.h"

namespace korrin {

// The end record's fields of a decoded stream, in this order:
//   decoded_samples                sample frames as a player outputs them
//                                  (pre-skip and end trimming applied)
//   decoded_matches_playback       1 when they equal the playback samples
//                                  the granule positions give, else 0; left
//                                  out when the granules give none
//   peak_dbfs                      20 log10 of the highest |x| (JSON null
//                                  when every sample is 0)
//   clipped_samples                samples with |x| >= 1.0, every channel's
//   longest_silence_seconds        the longest run in which every channel
//   longest_silence_start_seconds  stays below -90 dBFS, and its start
//   dc_offset                      each channel's mean, in channel order
inline constexpr int32_t decode_figure_field_count = 7;

// The most the decoders of one scan hold at once (decode_request's
// memory_left at the scan's start): with the scan's own few megabytes, a
// worker stays below 16 MB on any input. An Opus stream takes about 41 KB
// a channel (its decoders and 120 ms of float samples), so one of up to
// some 200 channels decodes, and streams side by side decode while their
// channels add up to that.
inline constexpr int64_t decode_memory_per_scan = int64_t{8} << 20;

// The fields' storage; the values point into it, so it must outlive the
// end record's sink call (a codec keeps it in its stream state).
struct decode_figure_fields {
  report_value fields[decode_figure_field_count];
  double dc_offset[sample_figures_channel_limit] = {};
  int32_t count = 0;
};

// Fills out from figures (begun). matches_playback is 1 or 0, or -1 to
// leave decoded_matches_playback out.
void write_decode_figures(const sample_figures& figures, int32_t matches_playback,
                          decode_figure_fields* out);

// The decode request of the scan the record belongs to, or null when the
// scan decodes nothing.
decode_request* decode_request_of(const stream_record& record);

// Takes bytes for a stream's decoder from the request's memory_left.
// Returns 1 when taken; 0 when there is not as much left, after reporting
// decode.skipped for the stream to record->sink (the stream is then not
// decoded).
int32_t take_decode_memory(stream_record* record, decode_request* request, int64_t bytes);
// Gives back what take_decode_memory took, as the stream's decoder is freed.
void give_decode_memory(decode_request* request, int64_t bytes);

// The findings, each to record->sink with its message (codec as the
// message names it: "Opus", "Vorbis", "FLAC", "Speex"). Those about a
// packet are placed at the page it ends on; the others at the stream's
// latest page.
//   decode.setup:  reason, the library's words or the codec's.
void report_decode_setup(stream_record* record, const char* codec, const char* reason);
//   decode.packet: packet is the packet's number in the stream (0: the
//   first header), error the library's name for what it found.
void report_decode_packet(stream_record* record, const page_view& page, const char* codec,
                          int64_t packet, const char* error);
//   decode.length: what the packet decoded to and what its own header
//   gives, in sample frames.
void report_decode_length(stream_record* record, const page_view& page, const char* codec,
                          int64_t packet, int64_t decoded, int64_t expected);
//   decode.md5 (FLAC).
void report_decode_md5(stream_record* record);

// decode.clipping and decode.silence for figures, against the request's
// limits (each a warning only when its limit is set and passed).
void report_figure_limits(stream_record* record, const sample_figures& figures,
                          const decode_request& request);

}  // namespace korrin

#endif  // KORRIN_DECODE_DECODE_FIGURES_H_
