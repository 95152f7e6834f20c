// korrin-check's analyser of Vorbis I streams: the handler set it binds,
// through the scan's codec table (stream/stream_codecs.h), to the streams
// the scan types "vorbis". It checks the identification and comment headers
// with korrin's own parsers (vorbis_headers.h) and has Debian's libvorbis
// read the setup header. Every finding it reports is of origin extended;
// korrin's own scan never binds it.
#ifndef KORRIN_VORBIS_VORBIS_ANALYSER_H_
#define KORRIN_VORBIS_VORBIS_ANALYSER_H_

#include "stream/stream_codecs.h"
#include "stream/stream_record.h"

namespace korrin {

// Binds the record's handlers to the Vorbis analyser, keeping the type the
// scan gave it. Without memory for the analyser's state the stream is only
// drained, as the scan would.
void attach_vorbis_analyser(stream_record* record);

// The codec table of korrin-check: Vorbis, bound to attach_vorbis_analyser.
const stream_codecs& korrin_check_codecs();

}  // namespace korrin

#endif  // KORRIN_VORBIS_VORBIS_ANALYSER_H_
