// What korrin-check tells a person watching on standard error: a progress
// line while a long run goes on, and a summary at its end. Neither is ever
// written on standard output, which holds the findings.
#ifndef KORRIN_KORRIN_CHECK_PROGRESS_H_
#define KORRIN_KORRIN_CHECK_PROGRESS_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <thread>

#include "korrin_check/runner.h"

namespace korrin {

// The progress line, "korrin-check: 120 of 400 inputs checked", written on
// a thread of its own once the run has gone on for more than a second, and
// rewritten in place (after a CR, padded with blanks over a longer line
// before it) at most ten times a second, only when a figure changed. The
// second figure is the inputs found so far, which grows while a walk or a
// list goes on.
struct progress_line {
  const run_tally* tally = nullptr;
  std::FILE* err = nullptr;
  std::thread thread;
  std::mutex lock;
  std::condition_variable stop_asked;
  int32_t stopping = 0;   // under lock
  size_t shown_size = 0;  // the bytes of the line on the terminal, 0 when none
};

// Starts the progress line of tally on err (a terminal). The line does not
// start when its thread cannot.
void progress_start(progress_line* line, const run_tally* tally, std::FILE* err);

// Stops the line's thread and clears the line it showed (blanks over it,
// and a CR), so that what follows begins at the left margin of an empty
// line. A line never started is left alone.
void progress_stop(progress_line* line);

// The run's summary, one line on err:
// "korrin-check: 4 inputs in 0.02 s: 1 clean, 1 with warnings, 1 with
// errors, 1 unreadable" (the time in seconds with two decimals).
void write_summary(std::FILE* err, const run_tally& tally, std::chrono::nanoseconds took);

}  // namespace korrin

#endif  // KORRIN_KORRIN_CHECK_PROGRESS_H_
