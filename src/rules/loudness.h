// Loudness: the R128 gain tags of the comment header against their syntax,
// ReplayGain tags that an Opus file should not carry, and the gains a
// player applies (the header's output gain plus a tag), in Q7.8 and in dB.
#ifndef KORRIN_RULES_LOUDNESS_H_
#define KORRIN_RULES_LOUDNESS_H_

#include <cstdint>

#include "report/finding.h"
#include "report/sink.h"
#include "rules/stream_additions.h"

namespace korrin {

// Reads an R128 gain value: an integer from -32768 to 32767 in ASCII base
// 10, an optional leading "+" or "-", leading zeros allowed, no whitespace,
// at most 6 characters in all. Returns 1 and sets *q78 when the value is
// valid; returns 0 and leaves *q78 alone otherwise.
int32_t parse_r128_gain(const text_span& value, int32_t* q78);

// Checks the loudness tags of an Opus stream's comments (nothing when the
// stream has no comment header, or no facts: another type), reports its
// findings to sink as it meets them and adds these fields:
//   r128_track_gain_q78, r128_track_gain_db    the first valid tag, if any
//   r128_album_gain_q78, r128_album_gain_db    the first valid tag, if any
//   effective_track_gain_q78, effective_track_gain_db,
//   effective_album_gain_q78, effective_album_gain_db
//     (with a parsed identification header) output gain plus the tag, or the
//     output gain alone without a valid tag, held to -32768..32767 as a
//     player holds the 16-bit gain it applies.
// Returns 0, or -1 when memory ran out (added may then be incomplete).
int32_t check_loudness(const stream_report& stream, report_sink* sink, stream_additions* added);

}  // namespace korrin

#endif  // KORRIN_RULES_LOUDNESS_H_
