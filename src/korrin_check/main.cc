// korrin-check: korrin's scan with every finding written as data (JSON
// Lines, the compiler form, SARIF, or korrin's own text), a whole tree of
// files at once, and an exit status by the worst finding.
#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "korrin_check/codes.h"
#include "korrin_check/options.h"
#include "korrin_check/runner.h"
#include "korrin_check/walk.h"
#include "scan/scan_file.h"

namespace korrin {
namespace {

// --list-codes: in the form -f names (the options allow only a form that
// lists codes), else as the text form's table.
void list_codes(const check_settings& settings, std::FILE* out) {
  const output_form* form = settings.form_given ? settings.form : find_form(every_form(), "text");
  if (form != nullptr && form->write_codes != nullptr) form->write_codes(out);
}

// The one line for a run whose directories held no file to check: only a
// walk can yield no input, since a path named is always one. With --ext it
// names the endings, so that a mistyped one shows.
void say_nothing_checked(const check_settings& settings, std::FILE* err) {
  if (settings.extensions.empty()) {
    std::fprintf(err, "%s: no file to check in the directories given\n", check_program_name);
    return;
  }
  std::string endings;
  for (size_t i = 0; i < settings.extensions.size(); ++i) {
    if (i > 0) endings += i + 1 == settings.extensions.size() ? " or " : ", ";
    endings += "." + settings.extensions[i];
  }
  std::fprintf(err, "%s: no file ending in %s in the directories given\n", check_program_name,
               endings.c_str());
}

// Flushes standard output. When everything written to it arrived, returns
// status; otherwise says why in one line on standard error, with the reason
// of the first write that failed (write_error, or what the flush or the
// stream's error flag give when it is 0), and returns exit_unreadable.
int32_t finish_output(int32_t status, int32_t write_error) {
  errno = 0;
  if (std::fflush(stdout) != 0 && write_error == 0) write_error = errno != 0 ? errno : EIO;
  if (std::ferror(stdout) && write_error == 0) write_error = EIO;
  if (write_error == 0) return status;
  std::fprintf(stderr, "%s: writing the output failed: %s\n", check_program_name,
               std::strerror(write_error));
  return exit_unreadable;
}

// Asks the run to stop at an input's end (check_settings::stop): set by the
// run once a write to its output has failed, and by SIGINT and SIGTERM. The
// first of those also restores both signals' default action, so that a
// second one ends the program at once, wherever it is.
std::atomic<int32_t> stop_run{0};
volatile sig_atomic_t stop_signal = 0;  // the signal that stopped the run, or 0
static_assert(std::atomic<int32_t>::is_always_lock_free, "set from a signal handler");

void on_stop_signal(int signal) {
  stop_signal = signal;
  stop_run.store(1);
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  sigaction(SIGINT, &fallback, nullptr);
  sigaction(SIGTERM, &fallback, nullptr);
}

// Catches SIGINT and SIGTERM, unless ignored (as a shell leaves them for a
// job in the background, which they must not stop). Calls interrupted by
// the signal are restarted: the run goes on to an input's end.
void catch_stop_signals() {
  for (const int signal : {SIGINT, SIGTERM}) {
    struct sigaction now {};
    if (sigaction(signal, nullptr, &now) != 0 || now.sa_handler == SIG_IGN) continue;
    struct sigaction catching {};
    catching.sa_handler = on_stop_signal;
    catching.sa_flags = SA_RESTART;
    sigemptyset(&catching.sa_mask);
    sigaddset(&catching.sa_mask, SIGINT);
    sigaddset(&catching.sa_mask, SIGTERM);
    sigaction(signal, &catching, nullptr);
  }
}

// After a run that a signal stopped, its output written: ends the program
// by that signal, as shells expect of a program interrupted (status 130 for
// SIGINT, 143 for SIGTERM). Returns status otherwise.
int32_t end_by_stop_signal(int32_t status) {
  const int signal = stop_signal;
  if (signal == 0) return status;
  std::fflush(stdout);
  std::signal(signal, SIG_DFL);
  std::raise(signal);
  return 128 + signal;  // were the signal blocked
}

int run(int argc, char** argv) {
  // Each input's scan allocates and frees buffers of a few hundred KiB. Kept
  // in the heap and never handed back during the run, they are reused by
  // the next input instead of being mapped and unmapped each time, which on
  // many threads costs a page fault per page and a shootdown of every
  // thread's address translations per unmapping. Each thread's heap grows
  // in steps of 16 MiB of address space (not of memory): every step takes
  // the process's address-space lock, which stalls every other thread's
  // page faults.
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_TOP_PAD, 16 << 20);
  check_settings settings;
  const int32_t parsed = parse_check_options(argc, argv, &settings, stdout, stderr);
  if (parsed < 0) return exit_usage;
  if (parsed > 0) return finish_output(exit_clean, 0);  // the help or the version
  if (settings.list_codes) {
    list_codes(settings, stdout);
    return finish_output(exit_clean, 0);
  }
  settings.output_terminal = isatty(STDOUT_FILENO);
  check_scanner scanner;
  scanner.scan_path = scan_file;
  scanner.scan_open = scan_stream;
  scanner.scan_descriptor = scan_descriptor;
  scanner.scan_unopened = scan_unopened;
  scanner.scan_descriptor_alone = [](int fd, const char* name, report_sink* sink) {
    static const scan_options options = scan_options_for_one_file();
    scan_descriptor(fd, name, sink, options);
  };
  // The paths are walked while the first inputs found are already scanned.
  const input_producer walked{
      [](const void* context, void (*add)(void* to, std::string&& path), void* to) {
        walk_paths(*static_cast<const check_settings*>(context), add, to);
      },
      &settings, settings.recursive ? -1 : static_cast<int64_t>(settings.paths.size())};
  settings.stop = &stop_run;
  catch_stop_signals();
  run_outcome outcome;
  const int32_t status =
      run_checks(settings, scanner, walked, stdout, default_held_output_limit, &outcome);
  const int32_t finished = finish_output(status, outcome.write_error);
  // A run stopped by a failed write or a signal may have taken no input:
  // that says nothing of the directories.
  if (finished != status || outcome.write_error != 0) return end_by_stop_signal(finished);
  if (outcome.inputs == 0 && stop_signal == 0) say_nothing_checked(settings, stderr);
  return end_by_stop_signal(status);
}

}  // namespace
}  // namespace korrin

int main(int argc, char** argv) { return korrin::run(argc, argv); }
