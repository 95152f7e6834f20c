#include "korrin_check/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "korrin_check/codes.h"
#include "korrin_check/extended.h"

namespace korrin {

void write_sarif_start(std::FILE* out);
void write_sarif_end(int32_t status, std::FILE* out);

namespace {

// Between the scan and the format: keeps the findings that the selection
// and the threshold let out, and counts what the selection keeps.
struct filter_state {
  const check_settings* settings = nullptr;
  check_result* result = nullptr;
  report_sink* format = nullptr;
  format_state* state = nullptr;
  const early_output* early = nullptr;
};

// Moves what the text format has written into the input's output.
void take_text(format_state* state) {
  if (state->memory == nullptr) return;
  std::fclose(state->memory);
  state->memory = nullptr;
  state->result->output.append(state->memory_at, state->memory_size);
  std::free(state->memory_at);
  state->memory_at = nullptr;
  state->memory_size = 0;
}

// After each record: hands the output on once it has grown large.
void hand_on_early(filter_state* filter) {
  if (filter->early == nullptr || filter->early->write == nullptr) return;
  format_state* state = filter->state;
  if (state->memory != nullptr && ftello(state->memory) >= off_t{early_output_size}) {
    take_text(state);
    // The text sink goes on writing into a fresh block; a failure to get
    // one is that sink's write error, as for any other output.
    state->memory = open_memstream(&state->memory_at, &state->memory_size);
    state->text.out = state->memory;
    if (state->memory == nullptr && state->text.write_error == 0) state->text.write_error = ENOMEM;
  }
  if (filter->result->output.size() >= early_output_size)
    filter->early->write(filter->early->context, filter->result);
}

filter_state* filter_of(report_sink* sink) { return static_cast<filter_state*>(sink->context); }

void filter_begin_file(report_sink* sink, const char* name, int32_t opened) {
  report_sink* format = filter_of(sink)->format;
  if (format->begin_file != nullptr) format->begin_file(format, name, opened);
}

void filter_on_finding(report_sink* sink, const finding& found) {
  filter_state* filter = filter_of(sink);
  if (!code_selected(filter->settings->selection, found.code->name)) return;
  // Info, warning or error: the code tables are checked for it as they compile.
  const int32_t severity = found.code->severity;
  ++filter->result->counts[severity];
  if (severity < filter->settings->threshold) return;
  report_sink* format = filter->format;
  if (format->on_finding != nullptr) format->on_finding(format, found);
  hand_on_early(filter);
}

void filter_end_stream(report_sink* sink, const stream_report& stream) {
  filter_state* filter = filter_of(sink);
  report_sink* format = filter->format;
  if (format->end_stream != nullptr) format->end_stream(format, stream);
  hand_on_early(filter);
}

void filter_end_file(report_sink* sink, const file_report& file) {
  filter_state* filter = filter_of(sink);
  filter->result->unreadable = !file.opened || file.read_failed;
  report_sink* format = filter->format;
  if (format->end_file != nullptr) format->end_file(format, file);
}

format_state* state_of(report_sink* sink) { return static_cast<format_state*>(sink->context); }

// The text format is korrin's own text sink, writing into memory that is
// handed on whole at the end of the input.
void text_begin_file(report_sink* sink, const char* name, int32_t opened) {
  format_state* state = state_of(sink);
  state->memory = open_memstream(&state->memory_at, &state->memory_size);
  state->text.out = state->memory;
  state->text.info_enabled = state->settings->threshold <= severity_info;
  state->text.warnings_enabled = state->settings->threshold <= severity_warning;
  state->text_inner = text_sink(&state->text);
  report_begin_file(&state->text_inner, name, opened);
}

void text_on_finding(report_sink* sink, const finding& found) {
  report_sink* inner = &state_of(sink)->text_inner;
  if (inner->on_finding != nullptr) inner->on_finding(inner, found);
}

void text_end_stream(report_sink* sink, const stream_report& stream) {
  report_end_stream(&state_of(sink)->text_inner, stream);
}

void text_end_file(report_sink* sink, const file_report& file) {
  format_state* state = state_of(sink);
  report_sink* inner = &state->text_inner;
  if (inner->end_file != nullptr) inner->end_file(inner, file);
  take_text(state);
}

}  // namespace

report_sink check_text_sink(format_state* state) {
  report_sink sink;
  sink.begin_file = text_begin_file;
  sink.on_finding = text_on_finding;
  sink.end_stream = text_end_stream;
  sink.end_file = text_end_file;
  sink.context = state;
  return sink;
}

const char* verdict_of(const check_result& result) {
  if (result.unreadable) return "unreadable";
  if (result.counts[severity_error] > 0) return "errors";
  if (result.counts[severity_warning] > 0) return "warnings";
  return "clean";
}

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
  format_state state;
  state.settings = &settings;
  state.result = result;
  state.path = path.c_str();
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
      state.size = static_cast<int64_t>(info.st_size);
    }
  } else if (!is_stdin && stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
    state.size = static_cast<int64_t>(info.st_size);
  }
  report_sink format;
  switch (settings.format) {
    case format_gcc:
      format = gcc_sink(&state);
      break;
    case format_sarif:
      format = sarif_sink(&state);
      break;
    case format_text:
      format = check_text_sink(&state);
      break;
    default:
      format = jsonl_sink(&state);
      break;
  }
  filter_state filter;
  filter.settings = &settings;
  filter.result = result;
  filter.format = &format;
  filter.state = &state;
  filter.early = early;
  report_sink sink;
  sink.begin_file = filter_begin_file;
  sink.on_finding = filter_on_finding;
  sink.end_stream = filter_end_stream;
  sink.end_file = filter_end_file;
  sink.context = &filter;
  // Below the threshold only the counts are kept (by every format, korrin's
  // text among them), so those findings need no text.
  sink.text_severity = settings.threshold;
  // The scan reports to the extended checks, which report to the filter;
  // the text format, korrin's report and nothing more, goes without them.
  extended_stage extended;
  report_sink staged;
  report_sink* into = &sink;
  if (settings.format != format_text) {
    staged =
        extended_sink(&extended, &sink, extended_options{.full_comments = settings.full_comments});
    into = &staged;
  }
  if (is_stdin) {
    if (scanner.scan_open != nullptr) scanner.scan_open(stdin, "-", into);
  } else if (by_descriptor) {
    if (fd < 0) {
      scanner.scan_unopened(path.c_str(), open_error, into);
    } else {
      scanner.scan_descriptor(fd, path.c_str(), into);
      close(fd);
    }
  } else if (scanner.scan_path != nullptr) {
    scanner.scan_path(path.c_str(), into);
  }
  if (state.memory != nullptr) {  // a scan that never ended its file
    std::fclose(state.memory);
    std::free(state.memory_at);
  }
}

void write_run_start(const check_settings& settings, std::FILE* out) {
  if (settings.format == format_sarif) write_sarif_start(out);
}

void write_run_end(const check_settings& settings, int32_t status, std::FILE* out) {
  if (settings.format == format_sarif) write_sarif_end(status, out);
}

}  // namespace korrin
