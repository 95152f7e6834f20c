// korrin-check's reader of Opus audio packets (opus_audio_reader): bound to
// every Opus stream beside korrin's own analyser, it reads each audio packet
// whole (up to a bound) for what korrin's report does not say: the audio
// digest of the stream record.
#ifndef KORRIN_KORRIN_CHECK_OPUS_AUDIO_H_
#define KORRIN_KORRIN_CHECK_OPUS_AUDIO_H_

#include "stream/stream_record.h"

namespace korrin {

// Of an audio packet that spans pages, the bytes read: far more than a
// well-formed packet of 255 streams holds, and little enough that a hostile
// packet of gigabytes leaves memory bounded.
inline constexpr int32_t opus_audio_keep_bytes = 1 << 20;

// Binds the reader to an Opus stream whose analyser korrin's scan has
// bound. A record without Opus statistics (their allocation failed) is left
// as it is; a reader that cannot be allocated sets out_of_memory.
void attach_opus_audio_reader(stream_record* record);

}  // namespace korrin

#endif  // KORRIN_KORRIN_CHECK_OPUS_AUDIO_H_
