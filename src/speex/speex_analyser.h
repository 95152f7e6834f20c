// korrin-check's analyser of Speex streams: the handler set it binds,
// through the scan's codec table (stream/stream_codecs.h), to the streams
// the scan types "speex". It checks the header and the comment packet with
// korrin's own parsers (speex_headers.h), counts each audio packet as the
// header's frame_size times frames_per_packet samples and holds the granule
// positions to them; where the scan decodes, libspeex decodes every audio
// packet (speex_decoder.h). Every finding it reports is of origin extended.
//
// The stream's end record carries, in this order (integers unless marked),
// each part only when the stream reached it: speex_version (text), rate,
// mode, channels, bitrate, vbr, frame_size, frames_per_packet,
// extra_headers (of a sound header); packet_samples, packet_count,
// page_count (of a sound header); data_bytes, overhead_bytes (always);
// playback_samples, playback_seconds (real), bitrate_kbps (real),
// bitrate_without_overhead_kbps (real) (of a sound header); vendor (text),
// comments (text list); header_offset, comment_offset; then, where the
// scan decodes (comment_keeping's decode), the decode figures of
// libspeex's decode (decode/decode_figures.h).
#ifndef KORRIN_SPEEX_SPEEX_ANALYSER_H_
#define KORRIN_SPEEX_SPEEX_ANALYSER_H_

#include "stream/stream_record.h"

namespace korrin {

// Binds the record's handlers to the Speex analyser, keeping the type the
// scan gave it. Without memory for the analyser's state the stream is only
// drained, as the scan would.
void attach_speex_analyser(stream_record* record);

}  // namespace korrin

#endif  // KORRIN_SPEEX_SPEEX_ANALYSER_H_
