// Runs korrin-check's scans, several at once, and writes their outputs in
// the order of the inputs.
#ifndef KORRIN_KORRIN_CHECK_RUNNER_H_
#define KORRIN_KORRIN_CHECK_RUNNER_H_

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "korrin_check/form.h"
#include "korrin_check/input.h"
#include "korrin_check/options.h"

namespace korrin {

// The output bytes that finished inputs may hold in memory, waiting for an
// earlier input to be written, before workers stop taking inputs far ahead
// of the output.
inline constexpr int64_t default_held_output_limit = int64_t{32} << 20;

// With several jobs, the producer runs at most this many inputs (and 255
// more) ahead of the output, and then scans inputs itself, or waits, until
// the output is half as far behind; so the inputs held in memory stay
// bounded when a walk or a list is much faster than the scans, however many
// inputs the run has.
inline constexpr size_t producer_lead_limit = size_t{1} << 16;

// Where a run's inputs come from: produce is called once and hands every
// input to add, in order. With several jobs it runs on a thread of its own
// while the workers scan the inputs already handed over, so a walk of a
// large tree overlaps the scans. known is the number of inputs when it is
// known beforehand (no more workers are started than that), else -1.
// A "-" handed over after the first is marked input_origin::stdin_again: it
// is not scanned, so standard input is read once, by one worker.
struct input_producer {
  void (*produce)(const void* context, void (*add)(void* to, check_path&& input),
                  void* to) = nullptr;
  const void* context = nullptr;
  int64_t known = -1;
};

// Scans every input, settings.jobs at a time, each on a worker of its own
// with its own sink into memory, and writes each input's output to out in
// the order of inputs as soon as it and every earlier one are done, so the
// bytes are the same for every number of jobs. Beyond two inputs per worker
// ahead of the writer, workers take no further input while the outputs
// waiting to be written hold more than held_output_limit bytes, so memory
// stays bounded whatever the number of inputs. The outputs go through
// settings.form, which writes its opening and closing around them. Returns
// the run's exit status: the worst over all inputs (unreadable over errors
// over warnings over clean), or exit_unreadable when the producer handed
// over no input, since then nothing was checked. Once settings.stop is set,
// or a write to out has failed (which sets settings.stop when it is given),
// no further input is begun: the inputs begun are finished and written in
// order and the form's closing follows, so out ends on a whole record and
// holds the output of the inputs before a point, as a whole run would have
// written them. When outcome is not null,
// what the run leaves besides its status is stored there.
struct run_outcome {
  int64_t inputs = 0;       // the inputs the producer handed over
  int32_t write_error = 0;  // the reason (errno) the first write to out failed, or 0
  // Memory ran out for the run itself (the producer's list of inputs, the
  // output's opening), not for one input: some inputs may not have been
  // checked. The status is then exit_unreadable.
  int32_t out_of_memory = 0;
};

// What a run has done so far, counted as it goes: another thread may read
// it at any time (for a progress line), and it is whole once run_checks
// returns (for a summary).
struct run_tally {
  std::atomic<int64_t> found{0};    // inputs the producer handed over
  std::atomic<int64_t> written{0};  // inputs whose output is written whole
  // The inputs written, by their status: exit_clean, exit_warnings,
  // exit_errors, exit_unreadable.
  std::atomic<int64_t> by_status[exit_unreadable + 1] = {};
};

int32_t run_checks(const check_settings& settings, const check_scanner& scanner,
                   const input_producer& producer, std::FILE* out,
                   int64_t held_output_limit = default_held_output_limit,
                   run_outcome* outcome = nullptr, run_tally* tally = nullptr);

// The same over inputs listed beforehand.
int32_t run_checks(const check_settings& settings, const check_scanner& scanner,
                   const std::vector<std::string>& inputs, std::FILE* out,
                   int64_t held_output_limit = default_held_output_limit);

}  // namespace korrin

#endif  // KORRIN_KORRIN_CHECK_RUNNER_H_
