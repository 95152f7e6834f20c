// korrin-check's command line: the settings of one run and their parser.
#ifndef KORRIN_KORRIN_CHECK_OPTIONS_H_
#define KORRIN_KORRIN_CHECK_OPTIONS_H_

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "korrin_check/codes.h"
#include "korrin_check/form.h"
#include "korrin_version.h"

namespace korrin {

// Exit statuses of korrin-check.
inline constexpr int32_t exit_clean = 0;       // no warning or error in any file
inline constexpr int32_t exit_warnings = 1;    // the worst was a warning
inline constexpr int32_t exit_errors = 2;      // the worst was an error
inline constexpr int32_t exit_unreadable = 3;  // an input could not be opened or read
inline constexpr int32_t exit_usage = 4;       // bad command line

struct check_settings {
  const output_form* form = default_form();
  int32_t form_given = 0;  // -f was given (--list-codes writes a table otherwise)
  int32_t jobs = 1;        // files scanned at once; the parser sets the processor count
  int32_t recursive = 0;
  // Lower-case file name endings without the dot; empty means every file.
  std::vector<std::string> extensions;
  code_selection selection;
  // The lowest severity written out: the form's default unless -S says
  // otherwise.
  int32_t threshold = severity_warning;
  int32_t list_codes = 0;
  // Show every comment whole in the "stream" records (a cover picture is
  // still shown as its summary).
  int32_t full_comments = 0;
  std::vector<std::string> paths;  // as given; "-" is standard input
  // Standard output is a terminal (set by the program, not by an option):
  // the text form then escapes the control bytes of a file's texts and
  // names as korrin does (report/terminal_text.h).
  int32_t output_terminal = 0;
  // Set to nonzero to end the run at an input's end: by the program on a
  // signal, or by the run itself once a write to its output has failed. No
  // input is begun once it is set (the walk stops too); the inputs begun
  // are finished and written, and the form's closing is written, so the
  // output ends on a whole record. Null: only a failed write ends the run
  // early, and the walk goes on.
  std::atomic<int32_t>* stop = nullptr;
};

// Whether the run has been asked to stop (check_settings::stop).
inline bool stop_asked(const check_settings& settings) {
  return settings.stop != nullptr && settings.stop->load(std::memory_order_relaxed) != 0;
}

inline constexpr char check_program_name[] = "korrin-check";
inline constexpr char check_package_name[] = "brannock";
inline constexpr char check_version[] = KORRIN_VERSION;

// Parses the command line into settings. forms are those that -f may name
// and the help lists, the first the default (an empty list leaves the
// default form). Returns 0 to go on with the run; 1 when the help or the
// version was written to out (the run ends with status 0); -1 for bad
// usage, after one line naming the option on err (the run ends with
// exit_usage).
int32_t parse_check_options(int argc, char** argv, check_settings* settings, std::FILE* out,
                            std::FILE* err, form_list forms = every_form());

}  // namespace korrin

#endif  // KORRIN_KORRIN_CHECK_OPTIONS_H_
