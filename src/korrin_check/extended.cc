#include "korrin_check/extended.h"

#include <new>
#include <vector>

#include "report/opus_facts.h"
#include "rules/stream_additions.h"
#include "rules/stream_checks.h"

namespace korrin {

void extended_on_finding(extended_stage* stage, const finding& found) {
  if (stage == nullptr || !stage->enabled) return;
  // Every new stream is announced, whatever the selection lets out.
  if (found.code == &code_entry(report_code::stream_start)) {
    chain_stream_begins(&stage->chain, found.stream_number);
  }
}

void extended_end_stream(extended_stage* stage, const stream_report& stream, report_sink* sink,
                         void (*pass)(report_sink* sink, const stream_report& stream)) {
  if (stage == nullptr || !stage->enabled) {
    pass(sink, stream);
    return;
  }
  chain_stream_report_ends(&stage->chain, stream);
  stream_additions added;
  if (check_stream_report(stream, stage->options, sink, &added) <= 0) {
    pass(sink, stream);
    return;
  }
  // The stream's own fields written again from its facts, with the
  // comments as the checks show them, then the checks' fields.
  opus_facts shown = *stream.opus;
  if (added.has_comments) {
    shown.comments = added.comments.data();
    shown.comment_count = static_cast<int32_t>(added.comments.size());
  }
  report_value own[opus_end_field_limit];
  const int32_t own_count = opus_end_fields(shown, own);
  std::vector<report_value> fields;
  try {
    fields.reserve(static_cast<size_t>(own_count) + added.fields.size());
  } catch (const std::bad_alloc&) {
    pass(sink, stream);
    return;
  }
  fields.insert(fields.end(), own, own + own_count);
  fields.insert(fields.end(), added.fields.begin(), added.fields.end());
  stream_report record = stream;
  record.fields = fields.data();
  record.field_count = static_cast<int32_t>(fields.size());
  record.opus = &shown;
  pass(sink, record);
}

void extended_end_fields(extended_stage* stage, const report_value** values, int32_t* count) {
  *values = nullptr;
  *count = 0;
  if (stage == nullptr || !stage->enabled) return;
  *count = chain_fields(stage->chain, stage->end_fields);
  *values = stage->end_fields;
}

}  // namespace korrin
