#include "korrin_check/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "korrin_check/codes.h"
#include "korrin_check/extended.h"
#include "korrin_check/form.h"

namespace korrin {
namespace {

// Between the scan and the form: keeps the findings that the selection and
// the threshold let out, and counts what the selection keeps.
struct filter_state {
  const check_settings* settings = nullptr;
  check_result* result = nullptr;
  const output_form* form = nullptr;
  form_input* input = nullptr;
  const early_output* early = nullptr;
  extended_stage extended;
};

// After each record: hands the output on once it has grown large.
void hand_on_early(filter_state* filter) {
  if (filter->early == nullptr || filter->early->write == nullptr) return;
  if (filter->form->hand_on != nullptr) filter->form->hand_on(filter->input);
  if (filter->result->output.size() >= early_output_size)
    filter->early->write(filter->early->context, filter->result);
}

filter_state* filter_of(report_sink* sink) { return static_cast<filter_state*>(sink->context); }

void filter_begin_file(report_sink* sink, const char* name, int32_t opened) {
  filter_state* filter = filter_of(sink);
  if (filter->form->begin_file != nullptr) filter->form->begin_file(filter->input, name, opened);
}

void filter_on_finding(report_sink* sink, const finding& found) {
  filter_state* filter = filter_of(sink);
  extended_on_finding(&filter->extended, found);
  if (found.code == nullptr || !code_selected(filter->settings->selection, found.code)) return;
  const int32_t severity = found.severity < severity_info    ? severity_info
                           : found.severity > severity_error ? severity_error
                                                             : found.severity;
  ++filter->result->counts[severity];
  if (severity < filter->settings->threshold) return;
  if (filter->form->on_finding != nullptr) filter->form->on_finding(filter->input, found);
  hand_on_early(filter);
}

void pass_end_stream(report_sink* sink, const stream_report& stream) {
  filter_state* filter = filter_of(sink);
  if (filter->form->end_stream != nullptr) filter->form->end_stream(filter->input, stream);
  hand_on_early(filter);
}

// The extended checks' findings go through the selection and the threshold
// like the scan's, before the stream's record.
void filter_end_stream(report_sink* sink, const stream_report& stream) {
  extended_end_stream(&filter_of(sink)->extended, stream, sink, filter_on_finding,
                      pass_end_stream);
}

void filter_end_file(report_sink* sink, const file_report& file) {
  filter_state* filter = filter_of(sink);
  filter->result->unreadable = !file.opened || file.read_failed;
  const report_value* fields = nullptr;
  int32_t count = 0;
  extended_end_fields(&filter->extended, &fields, &count);
  if (filter->form->end_file != nullptr) filter->form->end_file(filter->input, file, fields, count);
}

}  // namespace

int32_t check_result_status(const check_result& result) {
  if (result.unreadable) return exit_unreadable;
  if (result.counts[severity_error] > 0) return exit_errors;
  if (result.counts[severity_warning] > 0) return exit_warnings;
  return exit_clean;
}

void check_input(const check_settings& settings, const check_scanner& scanner,
                 const std::string& path, check_result* result, const early_output* early) {
  *result = check_result{};
  const int32_t is_stdin = path == "-";
  form_input input;
  input.settings = &settings;
  input.result = result;
  input.path = path.c_str();
  // The file is opened here when the scanner takes a descriptor, and its size
  // read from that descriptor: one path lookup, and no stdio stream, whose
  // opening and closing take a lock that every thread shares.
  const int32_t by_descriptor =
      !is_stdin && scanner.scan_descriptor != nullptr && scanner.scan_unopened != nullptr;
  int fd = -1;
  int32_t open_error = 0;
  struct stat info;
  if (by_descriptor) {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      open_error = errno;
    } else if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
      input.size = static_cast<int64_t>(info.st_size);
    }
  } else if (!is_stdin && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    input.size = static_cast<int64_t>(info.st_size);
  }
  filter_state filter;
  filter.settings = &settings;
  filter.result = result;
  filter.form = settings.form;
  filter.input = &input;
  filter.extended.enabled = settings.form->extended_checks;
  filter.extended.options.full_comments = settings.full_comments;
  filter.early = early;
  report_sink sink;
  sink.begin_file = filter_begin_file;
  sink.on_finding = filter_on_finding;
  sink.end_stream = filter_end_stream;
  sink.end_file = filter_end_file;
  sink.context = &filter;
  // Below the threshold only the counts are kept (by every form, korrin's
  // text among them), so those findings need no text.
  sink.text_severity = settings.threshold;
  if (is_stdin) {
    if (scanner.scan_open != nullptr) scanner.scan_open(stdin, "-", &sink);
  } else if (by_descriptor) {
    if (fd < 0) {
      scanner.scan_unopened(path.c_str(), open_error, &sink);
    } else {
      scanner.scan_descriptor(fd, path.c_str(), &sink);
      close(fd);
    }
  } else if (scanner.scan_path != nullptr) {
    scanner.scan_path(path.c_str(), &sink);
  }
}

}  // namespace korrin
