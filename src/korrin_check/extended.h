// korrin-check's extended checks between the scan and the output format:
// each stream's end record is checked (loudness tags, channel layout, cover
// pictures, long comments) and its findings go out before the record, which
// gains the checks' fields and shows its comments as the checks do; the
// file's end record gains the chained links and their Opus playback length.
#ifndef KORRIN_KORRIN_CHECK_EXTENDED_H_
#define KORRIN_KORRIN_CHECK_EXTENDED_H_

#include <cstdint>

#include "rules/chain_tracker.h"
#include "rules/comment_display.h"
#include "report/finding.h"
#include "report/sink.h"

namespace korrin {

// One per input. enabled is 0 for the text format, which is korrin's report
// and nothing more.
struct extended_stage {
  int32_t enabled = 0;
  extended_options options;
  chain_tracker chain;
  report_value end_fields[chain_field_count];
};

// Follows the scan's findings for the starts of streams (chained links).
void extended_on_finding(extended_stage* stage, const finding& found);

// Checks the stream's end record: its findings go to sink, then the record
// with the checks' fields to pass. Without the stage (or when memory runs
// out) the record goes to pass as it came.
void extended_end_stream(extended_stage* stage, const stream_report& stream, report_sink* sink,
                         void (*pass)(report_sink* sink, const stream_report& stream));

// The fields of the file's end record (chain_links, chain_playback_samples,
// chain_playback_seconds), valid until the stage changes; none when the
// stage is not enabled.
void extended_end_fields(extended_stage* stage, const report_value** values, int32_t* count);

}  // namespace korrin

#endif  // KORRIN_KORRIN_CHECK_EXTENDED_H_
