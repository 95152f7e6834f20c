// korrin-check's analyser of Ogg Skeleton streams: the handler set it
// binds, through the scan's codec table (stream/stream_codecs.h), to the
// streams the scan types "skeleton". It checks the fishead packet and each
// fisbone packet with korrin's own parsers (skeleton_headers.h); whether
// each fisbone's serial names a stream of the link is for the extended
// stage, which sees every stream begin, from the end record's
// fisbone_serials. Every finding it reports is of origin extended.
//
// The stream's end record carries, in this order, each part only when the
// stream reached it: version_major, version_minor (of a fishead that holds
// its version); fisbone_count, fisbone_serials (an integer list, in the
// order of the fisbones); data_bytes (always).
#ifndef KORRIN_SKELETON_SKELETON_ANALYSER_H_
#define KORRIN_SKELETON_SKELETON_ANALYSER_H_

#include "stream/stream_record.h"

namespace korrin {

// Binds the record's handlers to the Skeleton analyser, keeping the type
// the scan gave it. Without memory for the analyser's state the stream is
// only drained, as the scan would.
void attach_skeleton_analyser(stream_record* record);

}  // namespace korrin

#endif  // KORRIN_SKELETON_SKELETON_ANALYSER_H_
