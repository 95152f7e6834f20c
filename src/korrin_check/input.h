// One input's part of korrin-check's output: the scan of one path, through
// the filter (filter.h), into the bytes of the chosen form, kept in memory
// so that inputs scanned at once can be written in order.
#ifndef KORRIN_KORRIN_CHECK_INPUT_H_
#define KORRIN_KORRIN_CHECK_INPUT_H_

#include <cstdint>
#include <cstdio>
#include <string>

#include "korrin_check/options.h"
#include "report/sink.h"

namespace korrin {

// The scan behind korrin-check: of a named file, and of an open input
// (standard input). The program binds korrin's scan; tests may bind others.
// With scan_descriptor and scan_unopened both set, a file is opened here,
// with open(2) (a walked one only if it is still a regular file, see
// check_input), and scanned from its descriptor (or reported as not opened)
// instead of through scan_path.
struct check_scanner {
  void (*scan_path)(const char* path, report_sink* sink) = nullptr;
  void (*scan_open)(std::FILE* file, const char* name, report_sink* sink) = nullptr;
  void (*scan_descriptor)(int fd, const char* name, report_sink* sink) = nullptr;
  void (*scan_unopened)(const char* path, int32_t error, report_sink* sink) = nullptr;
  // The scan of a descriptor while no other input is scanned at the same
  // time, which may read a large file ahead on threads of its own; the
  // runner takes it in place of scan_descriptor when it scans inputs in
  // turn. Null: scan_descriptor always.
  void (*scan_descriptor_alone)(int fd, const char* name, report_sink* sink) = nullptr;
};

// How an input came to be one, which decides how it is opened.
enum class input_origin : uint8_t {
  named,        // a path as the command line gives it: opened as given, and a
                // FIFO or a device is read
  walked_file,  // a regular file by the walk's directory entry
  walked_link,  // a symbolic link that the walk saw lead to a regular file
  unreachable,  // an entry the walk could not reach: error says why
  stdin_again,  // "-" after the first: standard input is read once
};

// One input: its path as given or as the walk made it (the bytes of the
// name, however long), and how it was found.
struct check_path {
  std::string path;
  input_origin origin = input_origin::named;
  int32_t error = 0;  // for unreachable: errno of what the walk tried
};

struct check_result {
  std::string output;  // the input's bytes in the chosen form
  // Findings that the include/exclude selection keeps, by severity (info,
  // warning, error), whether or not the threshold lets them out.
  int64_t counts[3] = {0, 0, 0};
  int32_t unreadable = 0;  // the input could not be opened, a read failed, or memory ran out
  // Memory ran out for the input's scan, its checks or its output: what the
  // output says of it is incomplete (see filter_sink).
  int32_t out_of_memory = 0;
  // With --write-baseline, the input's lines of the baseline (baseline.h)
  // not yet written out.
  std::string baseline_lines;
};

// Takes an input's output so far while its scan goes on, so that an input
// with a great many findings is never held whole in memory: write hands
// result->output on (in order, behind every earlier input) and clears it.
// hold_large, when set, bounds the comment headers held at once by the
// inputs scanned side by side (comment_keeping in report/sink.h).
struct early_output {
  void (*write)(void* context, check_result* result) = nullptr;
  void* context = nullptr;
  void (*hold_large)(void* context, int32_t hold) = nullptr;
};

// An input's output is handed to its early_output once it holds this many
// bytes; it is handed on at record boundaries only.
inline constexpr size_t early_output_size = 64 * 1024;

// Scans input ("-" for standard input) into result, which it resets first.
// A directory named without -r is not scanned: in every form but text it
// is one file.directory error, and the input is unreadable. An input the
// walk could not reach, and "-" named again, are not opened: each is a
// file.open error with its reason, and unreadable. A walked input is
// opened so that nothing put in its place since the walk can hold the scan
// up or be read in its stead: whatever is no longer a regular file is a
// file.open error whose reason says what it is. With early (it may be
// null), output is handed on as it grows; what is left in result->output
// at the end is the rest of it.
void check_input(const check_settings& settings, const check_scanner& scanner,
                 const check_path& input, check_result* result,
                 const early_output* early = nullptr);

// The same for a path as the command line names it.
void check_input(const check_settings& settings, const check_scanner& scanner,
                 const std::string& path, check_result* result,
                 const early_output* early = nullptr);

// The worst outcome of one input as an exit status: exit_unreadable,
// exit_errors, exit_warnings or exit_clean. Findings below fail_on
// (severity_warning or severity_error) leave it clean.
int32_t check_result_status(const check_result& result, int32_t fail_on = severity_warning);

}  // namespace korrin

#endif  // KORRIN_KORRIN_CHECK_INPUT_H_
