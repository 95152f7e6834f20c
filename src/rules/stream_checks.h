// The extended checks of one stream, run at its end: loudness tags, channel
// layout, cover pictures and long comments. Functions of the stream's end
// record and its Opus facts; their findings go to the sink they are given,
// what they add to the record into stream_additions.
#ifndef KORRIN_RULES_STREAM_CHECKS_H_
#define KORRIN_RULES_STREAM_CHECKS_H_

#include <cstdint>

#include "report/finding.h"
#include "report/sink.h"
#include "rules/comment_display.h"
#include "rules/stream_additions.h"

namespace korrin {

// Runs every check on the stream's end record (see loudness.h,
// channel_layout.h, comment_display.h): findings go to sink as they are
// met, in the order loudness, channel layout, pictures; *added (emptied
// first) takes the fields in the same order and the comments as shown.
// Returns 1 when the stream is Opus (stream.opus is not null) and was
// checked, 0 for any other type (nothing reported or added), -1 when memory
// ran out: added is then left empty, and the findings reported before stay
// reported.
int32_t check_stream_report(const stream_report& stream, const extended_options& options,
                            report_sink* sink, stream_additions* added);

}  // namespace korrin

#endif  // KORRIN_RULES_STREAM_CHECKS_H_
