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

struct baseline_set;
struct baseline_file;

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
  // --explain: the codes whose pages to write, in the order given; the
  // pages are all the run does.
  std::vector<std::string> explain;
  // Show every comment whole in the "stream" records (a cover picture is
  // still shown as its summary).
  int32_t full_comments = 0;
  // --audio-digest: each stream record's audio_sha256. Off by default,
  // since SHA-256 is many times slower than the rest of the scan.
  int32_t audio_digest = 0;
  // --pages: a record of every page and hole, in a form that writes them.
  int32_t pages = 0;
  // --decode: every audio packet also goes through its codec's reference
  // decoder, in a form that runs the extended checks; --clip-limit and
  // --silence-limit (each -1 when not given) ask for it too.
  int32_t decode = 0;
  int64_t clip_limit = -1;
  double silence_limit = -1;
  std::vector<std::string> paths;  // as given; "-" is standard input

  // The config file and what it adds (config.h): --config names the file,
  // --no-config leaves it out; without either it is looked for from the
  // current folder up.
  std::string config_path;
  int32_t no_config = 0;
  // The lowest severity that makes the exit status non-zero: warning or
  // error (--fail-on, else the file's fail-on).
  int32_t fail_on = severity_warning;
  int32_t fail_on_given = 0;
  // Severity by code, indexed as all_codes: a severity, or code_off for a
  // code left out; empty when every code has its table's severity.
  std::vector<int32_t> code_severity;
  // Each code's entry with the severity code_severity gives it (the same
  // names, rows and meanings), which findings carry to the form in place
  // of their table's; empty with code_severity.
  std::vector<code_info> shown_codes;
  // The lowest severity of the code tables whose findings need their text:
  // the threshold, or lower when a code is raised to reach it.
  int32_t text_severity = -1;  // -1: the threshold
  // Glob patterns (fnmatch(3), no flags) of walked paths to leave out.
  std::vector<std::string> exclude_paths;

  // Baselines (baseline.h): --baseline and --write-baseline as given, and
  // what the program made of them: the findings to leave out, and the file
  // the run's findings are written to, in the order of the inputs, under
  // the runner's output lock. Null when not asked for.
  std::string baseline_path;
  std::string write_baseline_path;
  const baseline_set* baseline = nullptr;
  baseline_file* baseline_out = nullptr;

  // --files-from: a list of further inputs, checked after paths ("-": the
  // list is standard input); empty when not given.
  std::string files_from;
  // -0: the names of that list end in NUL, and so do the paths -l writes.
  int32_t null_separated = 0;
  // -l: only the paths of inputs with a finding at or above the threshold
  // are written (form is then files_with_findings_form).
  int32_t files_with_findings = 0;
  // --summary: the run's summary on standard error even when it is not a
  // terminal.
  int32_t summary = 0;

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

// A code_severity entry: findings of the code are left out, as -e does.
inline constexpr int32_t code_off = -1;

// The processors this process may run on (its affinity mask; at least 1).
int32_t usable_processors();

// The workers a run starts for -j requested on that many processors: at
// most one per processor. A worker waiting for its next input spins before
// it sleeps (see runner.cc), so workers beyond the processors take
// processor time from the walk and from the scans, and the run grows slower
// the more there are: 200,000 empty files take 0.2 s with one worker per
// processor, 0.5 s with two and minutes with 1024. A file in the page cache
// keeps its worker on the processor from open to close, so further workers
// would only wait their turn.
int32_t capped_jobs(int32_t requested, int32_t processors);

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
