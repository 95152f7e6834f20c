// korrin-check's analyser of FLAC streams in Ogg: the handler set it binds,
// through the scan's codec table (stream/stream_codecs.h), to the streams
// the scan types "flac". It checks the mapping packet and its STREAMINFO,
// each metadata block after it (the VORBIS_COMMENT block's comments as the
// Vorbis analyser checks a comment header's), every audio frame's header
// against STREAMINFO, its CRC-8 and CRC-16 (flac_format.h), the frame or
// sample numbers and the granule positions; where the scan decodes, libFLAC
// decodes every frame (flac_decoder.h). Every finding it reports is of
// origin extended; korrin's own scan never binds it.
//
// The stream's end record carries, in this order (integers unless marked),
// each part only when the stream reached it: min_block_size,
// max_block_size, min_frame_size, max_frame_size, rate, channels,
// bits_per_sample, total_samples, md5 (text, 32 hex digits), header_count
// (of a mapping packet read in full); frame_samples_max, frame_samples_min,
// frame_samples_total, frame_count, page_samples_max, page_samples_min,
// page_samples_total, page_count (the extremes only when there was a frame
// or an audio page); data_bytes, overhead_bytes (always); playback_samples,
// playback_seconds (real), bitrate_kbps (real),
// bitrate_without_overhead_kbps (real) (with a sound STREAMINFO); vendor
// (text), comments (text list), pictures (text list, a summary of each
// well-formed PICTURE block); audio_sha256 (text, 64 hex digits, over
// every packet after the headers as the Vorbis analyser digests them);
// mapping_offset, comment_offset; then, where the scan decodes
// (comment_keeping's decode) and STREAMINFO is sound, the decode figures
// of libFLAC's decode (decode/decode_figures.h). Sample counts are at the
// stream's rate.
#ifndef KORRIN_FLAC_FLAC_ANALYSER_H_
#define KORRIN_FLAC_FLAC_ANALYSER_H_

#include "stream/stream_codecs.h"
#include "stream/stream_record.h"

namespace korrin {

// Binds the record's handlers to the FLAC analyser, keeping the type the
// scan gave it. Without memory for the analyser's state the stream is only
// drained, as the scan would.
void attach_flac_analyser(stream_record* record);

// A codec table of FLAC alone, bound to attach_flac_analyser.
const stream_codecs& flac_codecs();

}  // namespace korrin

#endif  // KORRIN_FLAC_FLAC_ANALYSER_H_
