// korrin-check's analyser of Theora streams: the handler set it binds,
// through the scan's codec table (stream/stream_codecs.h), to the streams
// the scan types "theora". It checks the identification header field by
// field with korrin's own parser (theora_headers.h), that the second packet
// is a comment header, and each data page's granule position against the
// frames and keyframes its packets hold. Every finding it reports is of
// origin extended.
//
// The stream's end record carries, in this order, each part only when the
// stream reached it: version (text "3.2.1"), frame_width, frame_height,
// picture_width, picture_height, picture_x, picture_y,
// frame_rate_numerator, frame_rate_denominator, aspect_numerator,
// aspect_denominator, colour_space, nominal_bitrate, quality,
// granule_shift, pixel_format (of a sound identification header);
// frame_count, keyframe_count, frame_rate (real), duration_seconds (real)
// (of a sound header); data_bytes (always).
#ifndef KORRIN_THEORA_THEORA_ANALYSER_H_
#define KORRIN_THEORA_THEORA_ANALYSER_H_

#include "stream/stream_record.h"

namespace korrin {

// Binds the record's handlers to the Theora analyser, keeping the type the
// scan gave it. Without memory for the analyser's state the stream is only
// drained, as the scan would.
void attach_theora_analyser(stream_record* record);

}  // namespace korrin

#endif  // KORRIN_THEORA_THEORA_ANALYSER_H_
