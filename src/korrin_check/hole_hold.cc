#include "korrin_check/hole_hold.h"

#include <new>
#include <string_view>

#include "report/codes.h"
#include "scan/scan_file.h"

namespace korrin {
namespace {

hole_hold_stage* stage_of(report_sink* sink) {
  return static_cast<hole_hold_stage*>(sink->context);
}

// The held holes go on, made again from their values by the scan's own
// report, so that they are byte for byte what the scan reported; holding
// stops.
void release_held(hole_hold_stage* stage) {
  for (const held_hole& hole : stage->held) {
    report_hole(stage->downstream, hole.offset, hole.bytes, hole.approximate_offset);
  }
  stage->held = std::vector<held_hole>{};
  stage->holding = 0;
}

void hold_begin_file(report_sink* sink, const char* name, int32_t opened) {
  hole_hold_stage* stage = stage_of(sink);
  stage->held = std::vector<held_hole>{};
  stage->holding = 1;
  report_begin_file(stage->downstream, name, opened);
}

// Returns 1 when the hole is held.
int32_t hold_hole(hole_hold_stage* stage, const finding& found) {
  if (stage->held.size() >= hole_hold_limit) return 0;
  int64_t approximate_offset = 0;
  for (int32_t i = 0; i < found.value_count; ++i) {
    if (found.values[i].kind == value_integer &&
        std::string_view(found.values[i].name) == "approximate_offset") {
      approximate_offset = found.values[i].integer;
    }
  }
  try {
    stage->held.push_back(held_hole{.offset = found.offset,
                                    .approximate_offset = approximate_offset,
                                    .bytes = static_cast<int32_t>(found.length)});
  } catch (const std::bad_alloc&) {
    return 0;
  }
  return 1;
}

void hold_on_finding(report_sink* sink, const finding& found) {
  hole_hold_stage* stage = stage_of(sink);
  if (stage->holding) {
    if (found.code == &code_entry(report_code::ogg_hole)) {
      if (hold_hole(stage, found)) return;
      release_held(stage);
      if (stage->downstream->on_page != nullptr) {
        page_report hole;
        hole.kind = page_report_hole;
        hole.offset = found.offset;
        hole.length = found.length;
        stage->downstream->on_page(stage->downstream, hole);
      }
    } else if (found.code == &code_entry(report_code::file_no_ogg)) {
      // No page was found: the holes were the whole input, which the error
      // covers.
      stage->held = std::vector<held_hole>{};
      stage->holding = 0;
    } else if (found.has_page) {
      // Every page's first finding is about that page.
      release_held(stage);
    }
  }
  report_pass_finding(stage->downstream, found);
}

// A hole's report comes just before its finding: while holes are held it
// waits for the finding, and goes on with it (report_hole tells both) or
// beside it when the finding goes on at once. A page lets the held holes go.
void hold_on_page(report_sink* sink, const page_report& page) {
  hole_hold_stage* stage = stage_of(sink);
  if (stage->holding) {
    if (page.kind == page_report_hole) return;
    release_held(stage);
  }
  stage->downstream->on_page(stage->downstream, page);
}

void hold_end_stream(report_sink* sink, const stream_report& stream) {
  hole_hold_stage* stage = stage_of(sink);
  if (stage->holding) release_held(stage);
  report_end_stream(stage->downstream, stream);
}

void hold_end_file(report_sink* sink, const file_report& file) {
  hole_hold_stage* stage = stage_of(sink);
  if (stage->holding) release_held(stage);
  report_end_file(stage->downstream, file);
}

}  // namespace

report_sink hole_hold_sink(hole_hold_stage* stage, report_sink* downstream) {
  *stage = hole_hold_stage{};
  stage->downstream = downstream;
  report_sink sink;
  sink.begin_file = hold_begin_file;
  sink.on_finding = hold_on_finding;
  sink.end_stream = hold_end_stream;
  sink.end_file = hold_end_file;
  if (downstream->on_page != nullptr) sink.on_page = hold_on_page;
  sink.context = stage;
  sink.text_severity = downstream->text_severity;
  sink.codecs = downstream->codecs;
  return sink;
}

}  // namespace korrin
