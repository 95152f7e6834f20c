#include "korrin_check/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "korrin_check/codes.h"
#include "korrin_check/extended.h"
#include "korrin_check/filter.h"
#include "korrin_check/form.h"
#include "korrin_check/hole_hold.h"
#include "report/values.h"
#include "rules/comment_display.h"

namespace korrin {
namespace {

// A directory named without -r: one finding that says how to check it, and
// the input counts as unreadable. Read as a file, it would give a read
// error and then "no Ogg data", and no hint.
void report_directory(const char* path, report_sink* sink) {
  report_begin_file(sink, path, 1);
  const report_value values[] = {text_value("file", path)};
  report_finding(sink, with_values(make_finding(code_entry(check_code::file_directory)), values),
                 "ERROR: \"%s\" is a directory; use -r to check the files in it.\n", path);
  file_report file;
  file.opened = 1;
  file.read_failed = 1;
  file.flawed = 1;
  report_end_file(sink, file);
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
  int32_t is_directory = 0;
  if (by_descriptor) {
    fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      open_error = errno;
    } else if (fstat(fd, &info) == 0) {
      if (S_ISREG(info.st_mode)) input.size = static_cast<int64_t>(info.st_size);
      is_directory = S_ISDIR(info.st_mode);
    }
  } else if (!is_stdin && stat(path.c_str(), &info) == 0) {
    if (S_ISREG(info.st_mode)) input.size = static_cast<int64_t>(info.st_size);
    is_directory = S_ISDIR(info.st_mode);
  }
  check_filter filter;
  filter.settings = &settings;
  filter.result = result;
  filter.input = &input;
  filter.early = early;
  report_sink filtered = filter_sink(&filter);
  // The scan reports to the extended checks, which report to the filter,
  // where the form shows them; the text form, korrin's report and nothing
  // more, goes without them.
  extended_stage extended;
  report_sink staged;
  report_sink* sink = &filtered;
  if (settings.form->extended_checks) {
    staged = extended_sink(&extended, &filtered,
                           extended_options{.full_comments = settings.full_comments});
    sink = &staged;
  }
  // Before them all, where the form says so, the holes of an input that
  // may hold no page are held back.
  hole_hold_stage hold;
  report_sink holding;
  if (settings.form->holes_only_with_pages) {
    holding = hole_hold_sink(&hold, sink);
    sink = &holding;
  }
  // The scan keeps of comment headers what the form's stream records show
  // and the extended checks read (reduce_comment), and nothing for a form
  // without either. A form without records never shows a comment whole.
  const extended_options keep_options{
      .full_comments = settings.form->stream_records ? settings.full_comments : 0};
  comment_keeping keeping;
  keeping.keep = settings.form->stream_records || settings.form->extended_checks;
  keeping.reduce = reduce_comment;
  keeping.reduce_context = &keep_options;
  if (early != nullptr) {
    keeping.hold_large = early->hold_large;
    keeping.large_context = early->context;
  }
  sink->keeping = &keeping;
  if (is_directory && !settings.recursive && settings.form->extended_checks) {
    // The text form is korrin's report, which reads a directory as a file;
    // with -r, a directory reaches here only when it could not be listed,
    // and its scan says why.
    report_directory(path.c_str(), sink);
    if (fd >= 0) close(fd);
  } else if (is_stdin) {
    if (scanner.scan_open != nullptr) scanner.scan_open(stdin, "-", sink);
  } else if (by_descriptor) {
    if (fd < 0) {
      scanner.scan_unopened(path.c_str(), open_error, sink);
    } else {
      scanner.scan_descriptor(fd, path.c_str(), sink);
      close(fd);
    }
  } else if (scanner.scan_path != nullptr) {
    scanner.scan_path(path.c_str(), sink);
  }
}

}  // namespace korrin
