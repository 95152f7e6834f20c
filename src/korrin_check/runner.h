// Runs korrin-check's scans, several at once, and writes their outputs in
// the order of the inputs.
#ifndef KORRIN_KORRIN_CHECK_RUNNER_H_
#define KORRIN_KORRIN_CHECK_RUNNER_H_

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

// Where a run's inputs come from: produce is called once and hands every
// input to add, in order. With several jobs it runs on a thread of its own
// while the workers scan the inputs already handed over, so a walk of a
// large tree overlaps the scans. known is the number of inputs when it is
// known beforehand (no more workers are started than that), else -1.
struct input_producer {
  void (*produce)(const void* context, void (*add)(void* to, std::string&& path),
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
};

int32_t run_checks(const check_settings& settings, const check_scanner& scanner,
                   const input_producer& producer, std::FILE* out,
                   int64_t held_output_limit = default_held_output_limit,
                   run_outcome* outcome = nullptr);

// The same over inputs listed beforehand.
int32_t run_checks(const check_settings& settings, const check_scanner& scanner,
                   const std::vector<std::string>& inputs, std::FILE* out,
                   int64_t held_output_limit = default_held_output_limit);

}  // namespace korrin

#endif  // KORRIN_KORRIN_CHECK_RUNNER_H_
