// korrin-check's analyser of Vorbis I streams: the handler set it binds,
// through the scan's codec table (stream/stream_codecs.h), to the streams
// the scan types "vorbis". It checks the identification and comment headers
// with korrin's own parsers (vorbis_headers.h) and has Debian's libvorbis
// read the setup header and, where the scan decodes, synthesise the audio
// (vorbis_decoder.h). Every finding it reports is of origin extended;
// korrin's own scan never binds it.
//
// The stream's end record carries, in this order (integers unless marked),
// each part only when the stream reached it: channels, rate,
// bitrate_maximum, bitrate_nominal, bitrate_minimum, blocksize_0,
// blocksize_1 (of a sound identification header); packet_samples_max,
// packet_samples_min, packet_samples_total, packet_count, page_samples_max,
// page_samples_min, page_samples_total, page_count (once libvorbis read the
// setup header; the extremes only when there was a packet or a page);
// data_bytes, overhead_bytes (always); playback_samples, playback_seconds
// (real), bitrate_kbps (real), bitrate_without_overhead_kbps (real);
// vendor (text), comments (text list); audio_sha256 (text, 64 hex digits);
// id_header_offset, comment_header_offset, setup_header_offset; then,
// where the scan decodes (comment_keeping's decode), the decode figures of
// libvorbis's synthesis (decode/decode_figures.h). Sample counts are at the
// stream's own rate.
#ifndef KORRIN_VORBIS_VORBIS_ANALYSER_H_
#define KORRIN_VORBIS_VORBIS_ANALYSER_H_

#include "stream/stream_codecs.h"
#include "stream/stream_record.h"

namespace korrin {

// Binds the record's handlers to the Vorbis analyser, keeping the type the
// scan gave it. Without memory for the analyser's state the stream is only
// drained, as the scan would.
void attach_vorbis_analyser(stream_record* record);

// A codec table of Vorbis alone, bound to attach_vorbis_analyser
// (korrin-check's extended stage carries its own table of every analyser).
const stream_codecs& korrin_check_codecs();

}  // namespace korrin

#endif  // KORRIN_VORBIS_VORBIS_ANALYSER_H_
