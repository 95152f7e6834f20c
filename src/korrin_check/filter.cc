#include "korrin_check/filter.h"

#include <string>

#include "korrin_check/codes.h"
#include "korrin_check/people_text.h"

namespace korrin {
namespace {

check_filter* filter_of(report_sink* sink) { return static_cast<check_filter*>(sink->context); }

const output_form* form_of(const check_filter* filter) { return filter->settings->form; }

// After each record: hands the output on once it has grown large.
void hand_on_early(check_filter* filter) {
  if (filter->early == nullptr || filter->early->write == nullptr) return;
  if (form_of(filter)->hand_on != nullptr) form_of(filter)->hand_on(filter->input);
  if (filter->result->output.size() >= early_output_size)
    filter->early->write(filter->early->context, filter->result);
}

void filter_begin_file(report_sink* sink, const char* name, int32_t opened) {
  check_filter* filter = filter_of(sink);
  if (form_of(filter)->begin_file != nullptr)
    form_of(filter)->begin_file(filter->input, name, opened);
}

void filter_on_finding(report_sink* sink, const finding& found) {
  check_filter* filter = filter_of(sink);
  const check_settings& settings = *filter->settings;
  if (!code_selected(settings.selection, found.code->name)) return;
  // A code whose severity the config file sets is shown with it, in the
  // finding's own entry: every form writes that severity, and the counts
  // and the exit status follow it; "off" leaves the finding out.
  const code_info* code = found.code;
  if (!settings.shown_codes.empty()) {
    const int32_t index = all_codes_index(*code);
    if (settings.code_severity[index] == code_off) return;
    code = &settings.shown_codes[index];
  }
  // Info, warning or error: the code tables are checked for it as they compile.
  const int32_t severity = code->severity;
  // A warning or error the baseline holds is left out, and not counted.
  if (filter->baseline != nullptr && severity >= severity_warning &&
      baseline_take(filter->baseline, code->name, found.offset, filter->input->path,
                    &filter->result->baseline_lines)) {
    return;
  }
  ++filter->result->counts[severity];
  if (severity < filter->settings->threshold) return;
  if (form_of(filter)->on_finding == nullptr) return;
  std::string people;
  if (form_of(filter)->people_messages && people_text(found, &people)) {
    finding shown = found;
    shown.code = code;
    shown.text = text_span{reinterpret_cast<const unsigned char*>(people.data()),
                           static_cast<int64_t>(people.size())};
    shown.text_cut = 0;
    form_of(filter)->on_finding(filter->input, shown);
  } else if (code != found.code) {
    finding shown = found;
    shown.code = code;
    form_of(filter)->on_finding(filter->input, shown);
  } else {
    form_of(filter)->on_finding(filter->input, found);
  }
  hand_on_early(filter);
}

void filter_end_stream(report_sink* sink, const stream_report& stream) {
  check_filter* filter = filter_of(sink);
  if (form_of(filter)->end_stream != nullptr) form_of(filter)->end_stream(filter->input, stream);
  hand_on_early(filter);
}

void filter_end_file(report_sink* sink, const file_report& file) {
  check_filter* filter = filter_of(sink);
  filter->result->unreadable = !file.opened || file.read_failed;
  if (form_of(filter)->end_file != nullptr) form_of(filter)->end_file(filter->input, file);
}

}  // namespace

report_sink filter_sink(check_filter* filter) {
  report_sink sink;
  sink.begin_file = filter_begin_file;
  sink.on_finding = filter_on_finding;
  sink.end_stream = filter_end_stream;
  sink.end_file = filter_end_file;
  sink.context = filter;
  // Below the threshold only the counts are kept (by every form, korrin's
  // text among them), so those findings need no text.
  sink.text_severity = filter->settings->text_severity >= 0 ? filter->settings->text_severity
                                                            : filter->settings->threshold;
  return sink;
}

}  // namespace korrin
