// korrin-check: korrin's scan with every finding written as data (JSON
// Lines, the compiler form, SARIF, or korrin's own text), a whole tree of
// files at once, and an exit status by the worst finding.
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "flac/flac_crc16.h"
#include "korrin_check/baseline.h"
#include "korrin_check/code_pages.h"
#include "korrin_check/codes.h"
#include "korrin_check/config.h"
#include "korrin_check/files_from.h"
#include "korrin_check/options.h"
#include "korrin_check/progress.h"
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

// --explain: each code's page, a blank line between two.
void explain_codes(const check_settings& settings, std::FILE* out) {
  for (size_t i = 0; i < settings.explain.size(); ++i) {
    const code_info* code = find_code(settings.explain[i]);
    const code_page* page = find_code_page(settings.explain[i]);
    if (code == nullptr || page == nullptr) continue;  // the options allow known codes only
    const std::string text = code_page_text(*code, *page);
    if (i > 0) std::fputc('\n', out);
    std::fwrite(text.data(), 1, text.size(), out);
  }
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

// The inputs of a run: the paths of the command line, then the names of
// the --files-from list (each walked as a path named would be), read as
// the scans go on.
struct input_sources {
  const check_settings* settings = nullptr;
  int list_fd = -1;  // -1: no list
  file_list_end* list_end = nullptr;
};

struct list_name_target {
  const check_settings* settings = nullptr;
  void (*add)(void* to, check_path&& input) = nullptr;
  void* to = nullptr;
};

void produce_inputs(const void* context, void (*add)(void* to, check_path&& input), void* to) {
  const input_sources* sources = static_cast<const input_sources*>(context);
  walk_paths(*sources->settings, add, to);
  if (sources->list_fd < 0) return;
  list_name_target target{sources->settings, add, to};
  *sources->list_end = read_file_list(
      sources->list_fd, sources->settings->null_separated,
      [](void* context, std::string&& name) {
        const list_name_target* target = static_cast<const list_name_target*>(context);
        // A stopped run takes no further input; the list is still read to
        // its end, since a writer may be waiting on it.
        if (stop_asked(*target->settings)) return;
        walk_path(*target->settings, std::move(name), target->add, target->to);
      },
      &target);
}

// How messages name the list.
std::string list_name(const check_settings& settings) {
  return settings.files_from == "-" ? std::string("the list on standard input")
                                    : "the list '" + settings.files_from + "'";
}

// Opens the --files-from list (standard input for "-"): its descriptor, or
// -1 after one line on standard error.
int open_list(const check_settings& settings) {
  if (settings.files_from == "-") return STDIN_FILENO;
  const int fd = open(settings.files_from.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    std::fprintf(stderr, "%s: cannot open %s: %s\n", check_program_name,
                 list_name(settings).c_str(), std::strerror(errno));
  }
  return fd;
}

// After the run: one line for a list that could not be read to its end,
// and the run's status with it (the list unreadable is exit_unreadable, as
// an input would be; a NUL in a list of lines is bad usage, exit_usage).
// Returns 1 when a line was written.
int32_t say_list_end(const check_settings& settings, const file_list_end& end, int32_t* status) {
  if (end.read_error != 0) {
    std::fprintf(stderr, "%s: reading %s failed: %s\n", check_program_name,
                 list_name(settings).c_str(), std::strerror(end.read_error));
    *status = std::max(*status, exit_unreadable);
    return 1;
  }
  if (end.nul_line != 0) {
    std::fprintf(stderr,
                 "%s: line %" PRId64
                 " of %s holds a NUL byte; a list of names ending in NUL "
                 "needs -0\n",
                 check_program_name, end.nul_line, list_name(settings).c_str());
    *status = std::max(*status, exit_usage);
    return 1;
  }
  return 0;
}

// Whether the progress line may be shown: standard error is a terminal,
// and standard output does not go to the same one, whose lines would run
// into it.
int32_t progress_wanted() {
  if (!isatty(STDERR_FILENO)) return 0;
  struct stat err_info, out_info;
  if (isatty(STDOUT_FILENO) && fstat(STDERR_FILENO, &err_info) == 0 &&
      fstat(STDOUT_FILENO, &out_info) == 0 && err_info.st_rdev == out_info.st_rdev) {
    return 0;
  }
  return 1;
}

// Flushes standard output. When everything written to it arrived, returns
// status; otherwise says why in one line on standard error, with the reason
// of the first write that failed (write_error, or what the flush or the
// stream's error flag give when it is 0), and returns exit_unreadable.
int32_t finish_output(int32_t status, int32_t write_error) {
  // A write that failed before the flush left the stream's error flag set
  // and its reason in errno: the flush may have nothing left to write, or
  // not try again, once a failed write has emptied the buffer.
  if (write_error == 0 && std::ferror(stdout) && errno != 0) write_error = errno;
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
  if (!settings.explain.empty()) {
    explain_codes(settings, stdout);
    return finish_output(exit_clean, 0);
  }
  if (settings.list_codes) {
    list_codes(settings, stdout);
    return finish_output(exit_clean, 0);
  }
  if (apply_config(&settings, stderr) != 0) return exit_usage;
  // The baseline is read, and the one to write created, before any input
  // is scanned: a bad one ends the run before it has cost anything.
  baseline_set baseline;
  if (!settings.baseline_path.empty()) {
    if (read_baseline(settings.baseline_path, &baseline, stderr) != 0) return exit_usage;
    settings.baseline = &baseline;
  }
  baseline_file baseline_out;
  if (!settings.write_baseline_path.empty()) {
    if (open_baseline_file(&baseline_out, settings.write_baseline_path, stderr) != 0) {
      return exit_unreadable;
    }
    settings.baseline_out = &baseline_out;
  }
  settings.output_terminal = isatty(STDOUT_FILENO);
  check_scanner scanner;
  scanner.scan_path = scan_file;
  scanner.scan_open = scan_stream;
  scanner.scan_descriptor = scan_descriptor;
  scanner.scan_unopened = scan_unopened;
  scanner.scan_descriptor_alone = [](int fd, const char* name, report_sink* sink) {
    // The readers also take the CRC-16 of FLAC's audio, which covers every
    // byte of it and is otherwise the scan thread's longest work. Their
    // blocks are twice korrin's (about 512 KiB, some 8 MiB in all): a page
    // that crosses a block's end is the scan thread's to check, CRCs and
    // all, and FLAC's pages of up to 64 KiB crossed a quarter of korrin's.
    static const scan_options options = [] {
      scan_options o = scan_options_for_one_file();
      o.piece_folds = &flac_crc16_folds;
      o.read_ahead_block_chunks = 4 * read_block_size / read_chunk_size;
      return o;
    }();
    scan_descriptor(fd, name, sink, options);
  };
  // The paths are walked, and the list read, while the first inputs found
  // are already scanned.
  file_list_end list_end;
  input_sources sources{&settings, -1, &list_end};
  if (!settings.files_from.empty()) {
    sources.list_fd = open_list(settings);
    if (sources.list_fd < 0) return exit_unreadable;
  }
  const int32_t known_count = !settings.recursive && sources.list_fd < 0;
  const input_producer walked{produce_inputs, &sources,
                              known_count ? static_cast<int64_t>(settings.paths.size()) : -1};
  const int32_t on_terminal = isatty(STDERR_FILENO);
  run_tally tally;
  progress_line progress;
  if (progress_wanted()) progress_start(&progress, &tally, stderr);
  const auto started = std::chrono::steady_clock::now();
  settings.stop = &stop_run;
  catch_stop_signals();
  run_outcome outcome;
  int32_t status =
      run_checks(settings, scanner, walked, stdout, default_held_output_limit, &outcome, &tally);
  const auto took = std::chrono::steady_clock::now() - started;
  progress_stop(&progress);
  if (sources.list_fd > STDIN_FILENO) close(sources.list_fd);
  int32_t finished = finish_output(status, outcome.write_error);
  if (settings.baseline_out != nullptr) {
    // A run stopped by a signal took only some of its inputs: the baseline
    // it would write lacks the rest, and an older one is kept as it was.
    if (stop_signal != 0) {
      discard_baseline_file(&baseline_out);
    } else if (finish_baseline_file(&baseline_out, stderr) != 0) {
      finished = exit_unreadable;
    }
  }
  // A run stopped by a failed write or a signal may have taken no input:
  // that says nothing of the directories.
  if (finished != status || outcome.write_error != 0) return end_by_stop_signal(finished);
  if (outcome.out_of_memory) {
    std::fprintf(stderr, "%s: memory ran out; not every input was checked\n", check_program_name);
    return end_by_stop_signal(status);
  }
  const int32_t list_said = say_list_end(settings, list_end, &status);
  if (outcome.inputs == 0 && !list_said && stop_signal == 0) {
    if (settings.files_from.empty()) {
      say_nothing_checked(settings, stderr);
    } else {
      std::fprintf(stderr, "%s: no file to check in the paths given or in %s\n", check_program_name,
                   list_name(settings).c_str());
    }
  }
  if (on_terminal || settings.summary) {
    write_summary(stderr, tally, std::chrono::duration_cast<std::chrono::nanoseconds>(took));
  }
  return end_by_stop_signal(status);
}

}  // namespace
}  // namespace korrin

int main(int argc, char** argv) {
  // Every input's shortage is caught where it happens and shown in the
  // output; one before any output (the options, the settings) ends the run
  // with the status of an input that could not be read.
  try {
    return korrin::run(argc, argv);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "%s: memory ran out\n", korrin::check_program_name);
    return korrin::exit_unreadable;
  }
}
