#include "korrin_check/input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "decode/decode_figures.h"
#include "korrin_check/codes.h"
#include "korrin_check/extended.h"
#include "korrin_check/filter.h"
#include "korrin_check/form.h"
#include "korrin_check/hole_hold.h"
#include "korrin_check/input_digest.h"
#include "korrin_check/open_path.h"
#include "report/codes.h"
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

// An input that is not opened, reported as a file that could not be opened
// (file.open; the verdict is unreadable), with korrin-check's own reason
// where no system call failed.
void report_refused(const char* path, const char* reason, report_sink* sink) {
  report_begin_file(sink, path, 0);
  const report_value values[] = {text_value("file", path), text_value("reason", reason)};
  report_finding(sink, with_values(make_finding(report_code::file_open), values),
                 "Error opening input file \"%s\": %s\n", path, reason);
  report_end_file(sink, file_report{});
}

// What a walked input has become when it is no longer a regular file.
const char* not_regular_reason(mode_t mode) {
  if (S_ISFIFO(mode)) return "Not a regular file when opened (a FIFO)";
  if (S_ISLNK(mode)) return "Not a regular file when opened (a symbolic link)";
  if (S_ISDIR(mode)) return "Not a regular file when opened (a directory)";
  if (S_ISCHR(mode)) return "Not a regular file when opened (a character device)";
  if (S_ISBLK(mode)) return "Not a regular file when opened (a block device)";
  if (S_ISSOCK(mode)) return "Not a regular file when opened (a socket)";
  return "Not a regular file when opened";
}

// Opens a walked input, which is scanned only if it is a regular file: the
// walk saw one, but the tree may have changed since. O_NONBLOCK, so that a
// FIFO put in its place cannot hold the open for ever (a device opens
// without waiting for it too); O_NOCTTY, so that a terminal put there does
// not become the program's; O_NOFOLLOW where the walk saw a regular file,
// so that a link put in its place (to /dev/zero, say, which never ends) is
// not followed. A link the walk saw lead to a regular file is followed, as
// it was by the walk. The descriptor is then checked, and O_NONBLOCK
// cleared, since the scan reads as from any file. Returns the descriptor,
// or -1 with *error set (errno of the open) or *reason (the file is not
// regular).
int open_walked(const check_path& input, struct stat* info, int32_t* error, const char** reason) {
  const int32_t link_seen = input.origin == input_origin::walked_link;
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (link_seen ? 0 : O_NOFOLLOW);
  const int fd = open_any_length(input.path, flags);
  if (fd < 0) {
    *error = errno;
    // O_NOFOLLOW fails with ELOOP on a link: the link itself tells.
    if (*error == ELOOP && !link_seen) {
      const int link = open_any_length(input.path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
      struct stat seen;
      if (link >= 0 && fstat(link, &seen) == 0 && S_ISLNK(seen.st_mode)) {
        *reason = not_regular_reason(seen.st_mode);
      }
      if (link >= 0) close(link);
    }
    return -1;
  }
  if (fstat(fd, info) != 0) {
    *error = errno;
    close(fd);
    return -1;
  }
  if (!S_ISREG(info->st_mode)) {
    *reason = not_regular_reason(info->st_mode);
    close(fd);
    return -1;
  }
  // Should the flag stay, a regular file reads the same with it.
  (void)fcntl(fd, F_SETFL, 0);
  return fd;
}

}  // namespace

int32_t check_result_status(const check_result& result, int32_t fail_on) {
  if (result.unreadable || result.out_of_memory) return exit_unreadable;
  if (result.counts[severity_error] > 0) return exit_errors;
  if (result.counts[severity_warning] > 0 && fail_on <= severity_warning) return exit_warnings;
  return exit_clean;
}

void check_input(const check_settings& settings, const check_scanner& scanner,
                 const std::string& path, check_result* result, const early_output* early) {
  check_input(settings, scanner, check_path{path}, result, early);
}

void check_input(const check_settings& settings, const check_scanner& scanner,
                 const check_path& given, check_result* result, const early_output* early) {
  *result = check_result{};
  const std::string& path = given.path;
  const int32_t is_stdin = path == "-" && given.origin == input_origin::named;
  const int32_t walked =
      given.origin == input_origin::walked_file || given.origin == input_origin::walked_link;
  // Of these nothing is opened.
  const int32_t refused =
      given.origin == input_origin::stdin_again || given.origin == input_origin::unreachable;
  form_input input;
  input.settings = &settings;
  input.result = result;
  input.path = path.c_str();
  // The file is opened here when the scanner takes a descriptor, and its size
  // read from that descriptor: one path lookup, and no stdio stream, whose
  // opening and closing take a lock that every thread shares.
  const int32_t by_descriptor = !is_stdin && !refused && scanner.scan_descriptor != nullptr &&
                                scanner.scan_unopened != nullptr;
  int fd = -1;
  int32_t open_error = 0;
  const char* not_regular = nullptr;
  struct stat info;
  int32_t is_directory = 0;
  if (by_descriptor && walked) {
    fd = open_walked(given, &info, &open_error, &not_regular);
    if (fd >= 0) {
      // A regular file, which a form may read for its digest while it is
      // scanned.
      input.size = static_cast<int64_t>(info.st_size);
      input.descriptor = fd;
    }
  } else if (by_descriptor) {
    // A path named is opened as given: a FIFO or a device named is read.
    fd = open_any_length(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      open_error = errno;
    } else if (fstat(fd, &info) == 0) {
      if (S_ISREG(info.st_mode)) input.size = static_cast<int64_t>(info.st_size);
      is_directory = S_ISDIR(info.st_mode);
      // A form may read the file for its digest while it is scanned.
      if (S_ISREG(info.st_mode)) input.descriptor = fd;
    }
  } else if (!is_stdin && !refused && stat(path.c_str(), &info) == 0) {
    if (S_ISREG(info.st_mode)) input.size = static_cast<int64_t>(info.st_size);
    is_directory = S_ISDIR(info.st_mode);
  }
  // The input's digest, for the baseline: read before the scan, since
  // whether the baseline holds a finding must be known as it is reported.
  // Only a regular file has bytes to read twice; nothing is read when no
  // baseline is asked for.
  baseline_input baseline;
  const int32_t use_baseline = settings.baseline != nullptr || settings.baseline_out != nullptr;
  if (use_baseline && input.size >= 0) {
    baseline.set = settings.baseline;
    baseline.writing = settings.baseline_out != nullptr;
    // A shortage here leaves the input without its key: it is one that
    // memory ran out for, not one whose findings the baseline lacks.
    try {
      if (fd >= 0) {
        (void)sha256_of_file(fd, &baseline.digest);
        // The same digest serves a form that keys findings by the content.
        if (input.descriptor == fd && !baseline.digest.empty()) {
          input.content_sha256 = baseline.digest;
          input.content_digest_tried = 1;
        }
      } else if (!by_descriptor) {
        const int hashed = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (hashed >= 0) {
          try {
            (void)sha256_of_file(hashed, &baseline.digest);
          } catch (const std::bad_alloc&) {
            close(hashed);
            throw;
          }
          close(hashed);
        }
      }
    } catch (const std::bad_alloc&) {
      result->out_of_memory = 1;
    }
  }
  check_filter filter;
  filter.baseline = use_baseline ? &baseline : nullptr;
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
                           extended_options{.full_comments = settings.full_comments},
                           &result->out_of_memory);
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
  keeping.record_digests = settings.form->stream_records && settings.audio_digest;
  // --decode, in a form whose findings are korrin-check's own (the text
  // form is korrin's report, which decodes nothing).
  decode_request decode;
  decode.clip_limit = settings.clip_limit;
  decode.silence_limit = settings.silence_limit;
  decode.memory_left = decode_memory_per_scan;
  if (settings.decode && settings.form->extended_checks) keeping.decode = &decode;
  keeping.reduce = reduce_comment;
  keeping.reduce_context = &keep_options;
  if (early != nullptr) {
    keeping.hold_large = early->hold_large;
    keeping.large_context = early->context;
  }
  sink->keeping = &keeping;
  // Every stage catches its own shortages; one that still escapes a stage
  // ends the scan here, never the program, and the input ends as one that
  // memory ran out for.
  try {
    if (is_directory && !settings.recursive && settings.form->extended_checks) {
      // The text form is korrin's report, which reads a directory as a file;
      // with -r, a directory reaches here only when it could not be listed,
      // and its scan says why.
      report_directory(path.c_str(), sink);
    } else if (given.origin == input_origin::unreachable) {
      if (scanner.scan_unopened != nullptr) {
        scanner.scan_unopened(path.c_str(), given.error, sink);
      } else {
        report_refused(path.c_str(), std::strerror(given.error), sink);
      }
    } else if (given.origin == input_origin::stdin_again) {
      // Whatever an earlier "-" left of standard input is not an input of
      // its own, and a second reader would race the first for its bytes.
      report_refused(path.c_str(), "Standard input is read only once, for the first \"-\"", sink);
    } else if (is_stdin) {
      if (scanner.scan_open != nullptr) scanner.scan_open(stdin, "-", sink);
    } else if (by_descriptor) {
      if (not_regular != nullptr) {
        report_refused(path.c_str(), not_regular, sink);
      } else if (fd < 0) {
        scanner.scan_unopened(path.c_str(), open_error, sink);
      } else {
        scanner.scan_descriptor(fd, path.c_str(), sink);
      }
    } else if (scanner.scan_path != nullptr) {
      scanner.scan_path(path.c_str(), sink);
    }
  } catch (const std::bad_alloc&) {
    result->out_of_memory = 1;
    if (!filter.ended) {
      file_report file;
      file.opened = 1;
      filtered.end_file(&filtered, file);
    }
  }
  if (fd >= 0) close(fd);
}

}  // namespace korrin
