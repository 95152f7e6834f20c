#include "korrin_check/filter.h"

#include <new>
#include <string>

#include "korrin_check/code_pages.h"
#include "korrin_check/codes.h"
#include "korrin_check/people_text.h"
#include "report/values.h"

namespace korrin {
namespace {

check_filter* filter_of(report_sink* sink) { return static_cast<check_filter*>(sink->context); }

const output_form* form_of(const check_filter* filter) { return filter->settings->form; }

// The text form is korrin's report, and nothing is taken from it or added
// to it; the forms that write data are those that run the extended checks.
bool writes_data(const check_filter* filter) { return form_of(filter)->extended_checks != 0; }

// Runs one of the form's functions for one record. The record is appended
// to the input's output whole or not at all: where memory runs out while the
// form writes it, the output is cut back to where it stood (shortening a
// string takes no memory) and the shortage noted. Nothing written before it
// has been handed on (output is handed on at record boundaries only).
template <typename Write>
void write_record(check_filter* filter, Write&& write) {
  std::string& output = filter->result->output;
  const size_t before = output.size();
  try {
    write();
  } catch (const std::bad_alloc&) {
    if (output.size() > before) output.resize(before);
    filter->result->out_of_memory = 1;
  }
}

// After each record: hands the output on once it has grown large.
void hand_on_early(check_filter* filter) {
  if (filter->early == nullptr || filter->early->write == nullptr) return;
  if (form_of(filter)->hand_on != nullptr) {
    write_record(filter, [&] { form_of(filter)->hand_on(filter->input); });
  }
  if (filter->result->output.size() >= early_output_size)
    filter->early->write(filter->early->context, filter->result);
}

void filter_begin_file(report_sink* sink, const char* name, int32_t opened) {
  check_filter* filter = filter_of(sink);
  if (form_of(filter)->begin_file != nullptr) {
    write_record(filter, [&] { form_of(filter)->begin_file(filter->input, name, opened); });
  }
}

// Counts a finding the selection keeps and hands it to the form when the
// threshold lets it out.
void let_out(check_filter* filter, const finding& found) {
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
  if (found.code == &code_entry(report_code::file_out_of_memory)) filter->shortage_shown = 1;
  if (form_of(filter)->on_finding == nullptr) return;
  write_record(filter, [&] {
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
  });
  hand_on_early(filter);
}

void filter_on_finding(report_sink* sink, const finding& found) {
  check_filter* filter = filter_of(sink);
  const bool shortage =
      found.out_of_memory || found.code == &code_entry(report_code::file_out_of_memory);
  if (!writes_data(filter)) {
    if (shortage) filter->result->out_of_memory = 1;
    let_out(filter, found);
    return;
  }
  // In the forms that write data, a shortage is shown as file.out_of_memory
  // alone (once), never as a fault of the file; and what the scan and the
  // checks say after it, which may be about what memory could not hold
  // (a stream left empty), is not let out.
  const bool after_shortage = filter->result->out_of_memory != 0;
  if (shortage) filter->result->out_of_memory = 1;
  if (found.out_of_memory || (after_shortage && !shortage) ||
      (shortage && filter->shortage_shown)) {
    return;
  }
  let_out(filter, found);
}

void filter_end_stream(report_sink* sink, const stream_report& stream) {
  check_filter* filter = filter_of(sink);
  if (form_of(filter)->end_stream != nullptr) {
    write_record(filter, [&] { form_of(filter)->end_stream(filter->input, stream); });
  }
  hand_on_early(filter);
}

void filter_on_page(report_sink* sink, const page_report& page) {
  check_filter* filter = filter_of(sink);
  write_record(filter, [&] { form_of(filter)->on_page(filter->input, page); });
  hand_on_early(filter);
}

// The error that marks an input for which memory ran out in a form that
// writes data, unless the scan's own file.out_of_memory has been let out.
void report_shortage(check_filter* filter) {
  report_sink into;
  into.context = filter;
  into.on_finding = [](report_sink* sink, const finding& found) {
    let_out(filter_of(sink), found);
  };
  const char* path = filter->input->path != nullptr ? filter->input->path : "";
  const report_value values[] = {text_value("file", path)};
  report_finding(&into, with_values(make_finding(report_code::file_out_of_memory), values),
                 out_of_memory_while_checking, path);
}

void filter_end_file(report_sink* sink, const file_report& file) {
  check_filter* filter = filter_of(sink);
  check_result* result = filter->result;
  filter->ended = 1;
  if (result->out_of_memory && writes_data(filter) && !filter->shortage_shown) {
    report_shortage(filter);
  }
  result->unreadable = !file.opened || file.read_failed || result->out_of_memory;
  if (form_of(filter)->end_file == nullptr) return;
  const int32_t short_before = result->out_of_memory;
  write_record(filter, [&] { form_of(filter)->end_file(filter->input, file); });
  if (result->out_of_memory && !short_before) {
    // The end record itself ran out: the shortage and the end are tried
    // once more, now with the verdict it has become.
    result->unreadable = 1;
    if (writes_data(filter) && !filter->shortage_shown) report_shortage(filter);
    write_record(filter, [&] { form_of(filter)->end_file(filter->input, file); });
  }
}

}  // namespace

report_sink filter_sink(check_filter* filter) {
  report_sink sink;
  sink.begin_file = filter_begin_file;
  sink.on_finding = filter_on_finding;
  sink.end_stream = filter_end_stream;
  sink.end_file = filter_end_file;
  // The scan makes page reports only for a form that writes them.
  const output_form* form = form_of(filter);
  if (form->on_page != nullptr &&
      (form->page_records == page_records_always ||
       (form->page_records == page_records_asked && filter->settings->pages))) {
    sink.on_page = filter_on_page;
  }
  sink.context = filter;
  // Below the threshold only the counts are kept (by every form, korrin's
  // text among them), so those findings need no text.
  sink.text_severity = filter->settings->text_severity >= 0 ? filter->settings->text_severity
                                                            : filter->settings->threshold;
  return sink;
}

}  // namespace korrin
