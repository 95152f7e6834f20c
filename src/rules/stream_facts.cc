/*
 * Turns the named fields of a stream's report into a stream_facts, looking each one up by name and
 * kind with a linear search. The facts are reset first, so a field that isn't found keeps its
 * default, and two of the lookups also decide whether a header counts as present.
 */
#include "rules/stream_facts.h"

#include <new>
#include <string_view>

namespace korrin {
namespace {

// The first match wins. A field with the right name but another kind is passed over, so it counts
// as missing.
const report_value* field(const stream_report& report, std::string_view name, int32_t kind) {
  for (int32_t i = 0; i < report.field_count; ++i) {
    const report_value& v = report.fields[i];
    if (v.name != nullptr && name == v.name && v.kind == kind) return &v;
  }
  return nullptr;
}

// Integer fields of the header are read as 32 bits; a value out of that
// range cannot come from a parsed header and is clamped rather than wrapped.
int32_t narrow(int64_t v) {
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(v);
}

}  // namespace

int32_t stream_facts_from_report(const stream_report& report, stream_facts* facts) {
  *facts = stream_facts{};
  facts->stream_number = report.stream_number;
  facts->serial = report.serial;
  // The number and serial are already set here, so a stream of another type still carries them.
  if (report.type == nullptr || std::string_view(report.type) != "opus") return 0;
  try {
    if (const report_value* v = field(report, "channels", value_integer)) {
      facts->has_id_header = 1;
      facts->channels = narrow(v->integer);
    }
    if (const report_value* v = field(report, "output_gain_q78", value_integer)) {
      facts->output_gain_q78 = narrow(v->integer);
    }
    if (const report_value* v = field(report, "mapping_family", value_integer)) {
      facts->mapping_family = narrow(v->integer);
    }
    if (const report_value* v = field(report, "stream_count", value_integer)) {
      facts->stream_count = narrow(v->integer);
    }
    if (const report_value* v = field(report, "coupled_count", value_integer)) {
      facts->coupled_count = narrow(v->integer);
    }
    if (const report_value* v = field(report, "channel_mapping", value_integer_list)) {
      for (int32_t i = 0; i < v->count; ++i)
        facts->channel_mapping.push_back(narrow(v->integers[i]));
    }
    const report_value* rows = field(report, "demixing_matrix_rows", value_integer);
    const report_value* columns = field(report, "demixing_matrix_columns", value_integer);
    // Both counts have to be present and within 0 to 255, or the size stays -1 for unknown. At two
    // bytes a cell, 4 rows by 6 columns give 48 bytes.
    if (rows != nullptr && columns != nullptr && rows->integer >= 0 && columns->integer >= 0 &&
        rows->integer <= 255 && columns->integer <= 255) {
      facts->demixing_matrix_bytes = 2 * rows->integer * columns->integer;
    }
    if (const report_value* v = field(report, "comments", value_text_list)) {
      facts->has_comment_header = 1;
      // Copies the views, not the text they point at.
      facts->comments.assign(v->texts, v->texts + v->count);
    }
    // The offsets and the playback length stay 64-bit and skip narrow, which would clamp large
    // values.
    if (const report_value* v = field(report, "id_header_offset", value_integer)) {
      facts->id_header_offset = v->integer;
    }
    if (const report_value* v = field(report, "comment_header_offset", value_integer)) {
      facts->comment_header_offset = v->integer;
    }
    if (const report_value* v = field(report, "playback_samples", value_integer)) {
      facts->playback_samples = v->integer;
    }
  } catch (const std::bad_alloc&) {
    *facts = stream_facts{};
    // Drops whatever was filled before the failure, the stream number and serial included.
    return -1;
  }
  return 1;
}

}  // namespace korrin
