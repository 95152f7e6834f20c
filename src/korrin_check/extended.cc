#include "korrin_check/extended.h"

#include <new>
#include <vector>

#include "report/opus_facts.h"
#include "rules/stream_additions.h"
#include "rules/stream_checks.h"

namespace korrin {
namespace {

extended_stage* stage_of(report_sink* sink) { return static_cast<extended_stage*>(sink->context); }

void stage_begin_file(report_sink* sink, const char* name, int32_t opened) {
  extended_stage* stage = stage_of(sink);
  stage->chain = chain_tracker{};
  report_begin_file(stage->downstream, name, opened);
}

// The scan's findings come formatted: they go on as they are, and mark the
// file flawed downstream as they did here.
void stage_on_finding(report_sink* sink, const finding& found) {
  extended_stage* stage = stage_of(sink);
  // Every new stream is announced, whatever the selection lets out.
  if (found.code == &code_entry(report_code::stream_start)) {
    chain_stream_begins(&stage->chain, found.stream_number);
  }
  report_sink* downstream = stage->downstream;
  if (found.code->severity != severity_info) downstream->file_flawed = 1;
  if (downstream->on_finding != nullptr) downstream->on_finding(downstream, found);
}

void stage_end_stream(report_sink* sink, const stream_report& stream) {
  extended_stage* stage = stage_of(sink);
  report_sink* downstream = stage->downstream;
  chain_stream_report_ends(&stage->chain, stream);
  stream_additions added;
  if (check_stream_report(stream, stage->options, downstream, &added) <= 0) {
    report_end_stream(downstream, stream);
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
    report_end_stream(downstream, stream);
    return;
  }
  fields.insert(fields.end(), own, own + own_count);
  fields.insert(fields.end(), added.fields.begin(), added.fields.end());
  stream_report record = stream;
  record.fields = fields.data();
  record.field_count = static_cast<int32_t>(fields.size());
  record.opus = &shown;
  report_end_stream(downstream, record);
}

void stage_end_file(report_sink* sink, const file_report& file) {
  extended_stage* stage = stage_of(sink);
  report_sink* downstream = stage->downstream;
  // The file's own fields (the scan gives none), then the chain's.
  report_value chain[chain_field_count];
  chain_fields(stage->chain, chain);
  std::vector<report_value> fields;
  try {
    fields.reserve(static_cast<size_t>(file.field_count) + chain_field_count);
  } catch (const std::bad_alloc&) {
    report_end_file(downstream, file);
    return;
  }
  fields.insert(fields.end(), file.fields, file.fields + file.field_count);
  fields.insert(fields.end(), chain, chain + chain_field_count);
  file_report record = file;
  record.fields = fields.data();
  record.field_count = static_cast<int32_t>(fields.size());
  report_end_file(downstream, record);
}

}  // namespace

report_sink extended_sink(extended_stage* stage, report_sink* downstream,
                          const extended_options& options) {
  *stage = extended_stage{};
  stage->downstream = downstream;
  stage->options = options;
  report_sink sink;
  sink.begin_file = stage_begin_file;
  sink.on_finding = stage_on_finding;
  sink.end_stream = stage_end_stream;
  sink.end_file = stage_end_file;
  sink.context = stage;
  sink.text_severity = downstream->text_severity;
  return sink;
}

}  // namespace korrin
