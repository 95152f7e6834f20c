// The extended checks of one stream, run at its end: loudness tags, channel
// layout, cover pictures and long comments. Pure functions of the stream's
// header fields and comments; they print nothing.
#ifndef KORRIN_RULES_STREAM_CHECKS_H_
#define KORRIN_RULES_STREAM_CHECKS_H_

#include <cstdint>

#include "rules/comment_display.h"
#include "rules/extended_result.h"
#include "rules/stream_facts.h"
#include "report/finding.h"

namespace korrin {

// Runs every check on an Opus stream's facts and fills result (cleared
// first): findings in the order loudness, channel layout, pictures; fields
// in the same order (see loudness.h, channel_layout.h, comment_display.h).
// Returns 0, or -1 when memory ran out, which leaves result empty.
int32_t check_opus_stream(const stream_facts& facts, const extended_options& options,
                          extended_result* result);

// The same from a stream's end record: returns 1 when the stream is Opus and
// was checked, 0 for any other type (result left empty), -1 when memory ran
// out (result left empty). result owns copies of whatever it shows.
int32_t check_stream_report(const stream_report& report, const extended_options& options,
                            extended_result* result);

}  // namespace korrin

#endif  // KORRIN_RULES_STREAM_CHECKS_H_
