#include "korrin_check/extended.h"

#include <new>
#include <string_view>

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
                         void (*emit)(report_sink* sink, const finding& found),
                         void (*pass)(report_sink* sink, const stream_report& stream)) {
  if (stage == nullptr || !stage->enabled) {
    pass(sink, stream);
    return;
  }
  chain_stream_report_ends(&stage->chain, stream);
  extended_result checks;
  if (check_stream_report(stream, stage->options, &checks) < 0) {
    pass(sink, stream);
    return;
  }
  try {
    for (const extended_finding& f : checks.findings) {
      value_views views;
      view_values(f.values, &views);
      emit(sink, view_finding(f, views, stream.stream_number, stream.serial));
    }
    // The stream's own fields, its comments as the checks show them, then
    // the checks' fields.
    std::vector<text_span> shown;
    shown.reserve(checks.comments.size());
    for (const std::string& c : checks.comments) {
      shown.push_back(text_span{reinterpret_cast<const unsigned char*>(c.data()),
                                static_cast<int64_t>(c.size())});
    }
    value_views added;
    view_values(checks.fields, &added);
    std::vector<report_value> fields;
    fields.reserve(static_cast<size_t>(stream.field_count) + added.values.size());
    for (int32_t i = 0; i < stream.field_count; ++i) {
      report_value v = stream.fields[i];
      if (checks.has_comments && v.name != nullptr && std::string_view(v.name) == "comments" &&
          v.kind == value_text_list) {
        v.texts = shown.data();
        v.count = static_cast<int32_t>(shown.size());
      }
      fields.push_back(v);
    }
    fields.insert(fields.end(), added.values.begin(), added.values.end());
    stream_report record = stream;
    record.fields = fields.data();
    record.field_count = static_cast<int32_t>(fields.size());
    pass(sink, record);
  } catch (const std::bad_alloc&) {
    pass(sink, stream);
  }
}

void extended_end_fields(extended_stage* stage, const report_value** values, int32_t* count) {
  *values = nullptr;
  *count = 0;
  if (stage == nullptr || !stage->enabled) return;
  stage->end_fields.clear();
  try {
    if (chain_fields(stage->chain, &stage->end_fields) < 0) return;
    view_values(stage->end_fields, &stage->end_views);
  } catch (const std::bad_alloc&) {
    return;
  }
  *values = stage->end_views.values.data();
  *count = static_cast<int32_t>(stage->end_views.values.size());
}

}  // namespace korrin
