/*
 * Polls the run's atomic counters from a separate thread, redrawing one terminal line when they
 * change, and prints the totals as a summary. The lock and condition variable carry the stop
 * request; shown_size is the thread's until progress_stop has joined it, and is then read without
 * the lock.
 */
#include "korrin_check/progress.h"

#include <inttypes.h>

#include <string>
#include <system_error>

#include "korrin_check/options.h"

namespace korrin {
namespace {

// Before the first line: a run shorter than this shows none at all.
inline constexpr std::chrono::seconds quiet_time{1};
inline constexpr std::chrono::milliseconds update_time{100};

void show(progress_line* line, int64_t written, int64_t found) {
  char text[96];
  const int size = std::snprintf(text, sizeof text, "%s: %" PRId64 " of %" PRId64 " inputs checked",
                                 check_program_name, written, found);
  if (size <= 0) return;
  // snprintf returns the length the full text needs, so a cut line counts as the 95 bytes held.
  const size_t shown =
      static_cast<size_t>(size) < sizeof text ? static_cast<size_t>(size) : sizeof text - 1;
  // Blanks over the rest of a longer line before it (a figure cannot
  // shrink, but the line is not left to depend on that).
  const std::string pad(line->shown_size > shown ? line->shown_size - shown : 0, ' ');
  std::fprintf(line->err, "\r%s%s", text, pad.c_str());
  std::fflush(line->err);
  // Keeps the widest line so far, so that progress_stop blanks all of it: after 40 bytes and then
  // 38 it stays 40.
  if (shown > line->shown_size) line->shown_size = shown;
}

void run_line(progress_line* line) {
  std::unique_lock<std::mutex> hold(line->lock);
  // wait_for returns the predicate's value: true means a stop came within the quiet time, and
  // nothing is shown.
  if (line->stop_asked.wait_for(hold, quiet_time, [&] { return line->stopping != 0; })) return;
  int64_t shown_written = -1;
  int64_t shown_found = -1;
  for (;;) {
    const int64_t written = line->tally->written.load();
    const int64_t found = line->tally->found.load();
    if (written != shown_written || found != shown_found) {
      show(line, written, found);
      shown_written = written;
      shown_found = found;
    }
    if (line->stop_asked.wait_for(hold, update_time, [&] { return line->stopping != 0; })) return;
  }
}

}  // namespace

// The fields are set before the thread starts, so it sees them though no lock is taken here. line
// and tally must outlive the thread, until progress_stop joins it.
void progress_start(progress_line* line, const run_tally* tally, std::FILE* err) {
  line->tally = tally;
  line->err = err;
  try {
    line->thread = std::thread(run_line, line);
  } catch (const std::system_error&) {
    // Without a thread there is no progress line; the run is the same.
  }
}

void progress_stop(progress_line* line) {
  if (!line->thread.joinable()) return;
  {
    // Without the lock, the thread could find stopping still 0, miss the notify and sleep out its
    // wait.
    std::lock_guard<std::mutex> hold(line->lock);
    line->stopping = 1;
  }
  line->stop_asked.notify_one();
  line->thread.join();
  if (line->shown_size > 0) {
    std::fprintf(line->err, "\r%s\r", std::string(line->shown_size, ' ').c_str());
    std::fflush(line->err);
    line->shown_size = 0;
  }
}

// The counters are loaded one by one, so the figures are sure to agree only once the run has
// ended.
void write_summary(std::FILE* err, const run_tally& tally, std::chrono::nanoseconds took) {
  const double seconds = std::chrono::duration<double>(took).count();
  const int64_t inputs = tally.written.load();
  std::fprintf(err,
               "%s: %" PRId64 " input%s in %.2f s: %" PRId64 " clean, %" PRId64
               " with warnings, %" PRId64 " with errors, %" PRId64 " unreadable\n",
               check_program_name, inputs, inputs == 1 ? "" : "s", seconds,
               tally.by_status[exit_clean].load(), tally.by_status[exit_warnings].load(),
               tally.by_status[exit_errors].load(), tally.by_status[exit_unreadable].load());
}

}  // namespace korrin
