// The runner on a scripted scan: inputs of very uneven cost and output come
// out in order (those with large outputs handed on early or kept, as the
// bound allows), and workers stop running ahead of an input that holds up
// the output once the outputs waiting for it pass the bound.
#include "korrin_check/runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "report/values.h"
#include "support/page_builder.h"

namespace korrin {
namespace {

// The inputs are named by their number, padded with letters: the padding
// makes the output of an input as large as wanted (the name is in each of
// its records).
std::string input_name(int number, size_t size) {
  std::string name = std::to_string(number) + "-";
  name.resize(size, 'x');
  return name;
}

int number_of(const char* path) { return std::atoi(path); }

std::atomic<int32_t> scans_started{0};
std::atomic<int32_t> hold_first{0};     // input 0 waits for the others
std::atomic<int32_t> first_saw{0};      // the scans started when it stopped waiting
std::atomic<int32_t> large_outputs{0};  // some inputs write thousands of findings

// An input with a warning (an error for every seventh), so the exit status
// says every input was seen.
// Input 0 waits while others keep starting; every fifth input is slow.
void scripted_scan(const char* path, report_sink* sink) {
  const int number = number_of(path);
  ++scans_started;
  if (number == 0 && hold_first.load()) {
    // Waits until no scan has started for a while: the other workers have
    // all stopped, or have run out of inputs.
    int32_t seen = -1;
    while (seen != scans_started.load()) {
      seen = scans_started.load();
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    first_saw.store(seen);
  } else if (number % 5 == 0) {
    std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  report_begin_file(sink, path, 1);
  finding found = make_finding(number % 7 == 0 ? report_code::file_read : report_code::ogg_hole);
  found.offset = number;
  report_finding(sink, found, "WARNING: input %d\n", number);
  // Some inputs write far more than is handed on early, while they scan.
  if (number % 10 == 3 && large_outputs.load()) {
    for (int i = 0; i < 400; ++i)
      report_finding(sink, found, "WARNING: input %d, finding %d\n", number, i);
  }
  file_report file;
  file.opened = 1;
  report_end_file(sink, file);
}

constexpr check_scanner scripted{scripted_scan, nullptr};

struct run_output {
  std::string text;
  int32_t status = -1;
};

// A run of jobs jobs in JSON Lines, whose inputs run_with hands over.
template <typename Run>
run_output capture_run(int32_t jobs, const Run& run_with) {
  check_settings settings;
  settings.jobs = jobs;
  settings.form = find_form(every_form(), "jsonl");
  char* at = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&at, &size);
  run_output result;
  result.status = run_with(settings, out);
  std::fclose(out);
  result.text.assign(at, size);
  std::free(at);
  return result;
}

run_output run(int32_t jobs, const std::vector<std::string>& inputs, int64_t held_limit) {
  return capture_run(jobs, [&](const check_settings& settings, std::FILE* out) {
    return run_checks(settings, scripted, inputs, out, held_limit);
  });
}

TEST(CheckRunner, UnevenInputsComeOutInOrderForEveryJobCount) {
  std::vector<std::string> inputs;
  for (int i = 0; i < 300; ++i) inputs.push_back(input_name(i, 10 + (i * 37) % 3000));
  large_outputs.store(1);
  const run_output one = run(1, inputs, default_held_output_limit);
  EXPECT_EQ(one.status, exit_errors);
  EXPECT_NE(one.text.find("\"offset\":299"), std::string::npos);
  for (int32_t jobs : {2, 8, 16}) {
    SCOPED_TRACE(jobs);
    // A bound of one byte leaves only the inputs just ahead of the output,
    // and every large output waits for its turn to be handed on.
    for (int64_t limit : {default_held_output_limit, int64_t{1}, int64_t{300} << 10}) {
      SCOPED_TRACE(limit);
      const run_output many = run(jobs, inputs, limit);
      EXPECT_EQ(many.status, one.status);
      EXPECT_EQ(many.text, one.text);
    }
  }
  large_outputs.store(0);
}

TEST(CheckRunner, WorkersStopAheadOfAHeldUpInputOnceTheBoundIsPassed) {
  // Each input's output is over 8 KiB; 256 KiB hold about 30 of them.
  constexpr int32_t count = 400;
  constexpr int32_t jobs = 4;
  std::vector<std::string> inputs;
  for (int i = 0; i < count; ++i) inputs.push_back(input_name(i, 4096));
  scans_started.store(0);
  hold_first.store(1);
  const run_output held = run(jobs, inputs, int64_t{256} << 10);
  hold_first.store(0);
  // Past the bound, each worker may finish the input it has and take one
  // more input only if it is within two inputs per worker of the output.
  const int32_t most = (256 << 10) / 8192 + 2 * jobs + jobs + 1;
  EXPECT_LE(first_saw.load(), most);
  EXPECT_GT(first_saw.load(), 2 * jobs);
  // Nothing is lost by the wait.
  EXPECT_EQ(held.text, run(1, inputs, default_held_output_limit).text);
}

TEST(CheckRunner, WithoutABoundWorkersRunToTheEnd) {
  // The same run with the bound out of reach: the scans of all inputs but
  // the first start while it holds up the output.
  constexpr int32_t count = 400;
  std::vector<std::string> inputs;
  for (int i = 0; i < count; ++i) inputs.push_back(input_name(i, 4096));
  scans_started.store(0);
  hold_first.store(1);
  const run_output held = run(4, inputs, default_held_output_limit);
  hold_first.store(0);
  EXPECT_EQ(first_saw.load(), count);
  EXPECT_EQ(held.status, exit_errors);
}

// Every input holds a large comment header (comment_keeping's hold_large,
// as the Opus analyser calls it) while it writes far more than is handed on
// early: an input not in line for output then waits, holding the header, for
// the inputs before it, and they must not wait for its header in turn.
std::atomic<int32_t> large_now{0};
std::atomic<int32_t> large_most{0};

void large_header_scan(const char* path, report_sink* sink) {
  const int number = number_of(path);
  report_begin_file(sink, path, 1);
  const comment_keeping* keeping = sink->keeping;
  const bool bounded = keeping != nullptr && keeping->hold_large != nullptr;
  // An even input comes to its header late, so that the input after it,
  // scanned beside it, takes the headers' turn first.
  if (number % 2 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(3));
  if (bounded) keeping->hold_large(keeping->large_context, 1);
  const int32_t now = ++large_now;
  for (int32_t most = large_most.load();
       now > most && !large_most.compare_exchange_weak(most, now);) {
  }
  finding found = make_finding(report_code::ogg_sequence_gap);
  found.offset = number;
  for (int i = 0; i < 600 + 97 * (number % 5); ++i)
    report_finding(sink, found, "WARNING: input %d, finding %d\n", number, i);
  --large_now;
  if (bounded) keeping->hold_large(keeping->large_context, 0);
  file_report file;
  file.opened = 1;
  report_end_file(sink, file);
}

TEST(CheckRunner, LargeHeadersAreHeldByOneInputBesideTheOneInLine) {
  constexpr check_scanner large{large_header_scan, nullptr};
  std::vector<std::string> inputs;
  for (int i = 0; i < 60; ++i) inputs.push_back(input_name(i, 100 + (i * 41) % 900));
  auto run_large = [&](int32_t jobs) {
    return capture_run(jobs, [&](const check_settings& settings, std::FILE* out) {
      return run_checks(settings, large, inputs, out);
    });
  };
  const run_output one = run_large(1);
  for (int32_t jobs : {2, 3, 8}) {
    SCOPED_TRACE(jobs);
    large_most.store(0);
    const run_output many = run_large(jobs);
    EXPECT_EQ(many.text, one.text);
    EXPECT_EQ(many.status, one.status);
    // The holder, and the input next in line, which never waits.
    EXPECT_LE(large_most.load(), 2);
    EXPECT_GE(large_most.load(), 1);
  }
}

// A producer that hands over its first input and then waits, up to ten
// seconds, for that input's scan to begin before it hands over the rest:
// the scans of a walk's first inputs begin while the walk goes on.
std::atomic<int32_t> producer_saw_scan{0};

void produce_waiting(const void* context, void (*add)(void* to, check_path&& input), void* to) {
  const auto& inputs = *static_cast<const std::vector<std::string>*>(context);
  const int32_t before = scans_started.load();
  for (size_t i = 0; i < inputs.size(); ++i) {
    add(to, check_path{inputs[i]});
    if (i != 0) continue;
    for (int waited = 0; waited < 10000 && scans_started.load() == before; ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    producer_saw_scan.store(scans_started.load() != before);
  }
}

TEST(CheckRunner, ScansBeginWhileTheInputsAreStillBeingFound) {
  std::vector<std::string> inputs;
  for (int i = 0; i < 50; ++i) inputs.push_back(input_name(i, 10 + (i * 53) % 700));
  const run_output listed = run(1, inputs, default_held_output_limit);
  for (int32_t jobs : {1, 2, 8}) {
    SCOPED_TRACE(jobs);
    producer_saw_scan.store(0);
    // The count is not known beforehand, as for a walk.
    const run_output walked =
        capture_run(jobs, [&](const check_settings& settings, std::FILE* out) {
          return run_checks(settings, scripted, input_producer{produce_waiting, &inputs, -1}, out);
        });
    EXPECT_TRUE(producer_saw_scan.load());
    EXPECT_EQ(walked.status, listed.status);
    EXPECT_EQ(walked.text, listed.text);
  }
}

// A producer slower than a waiting worker spins: every worker falls asleep
// on the input it has taken and must be woken for that input, which the
// producer sees by its scan beginning (it waits up to two seconds for each),
// and all are asleep when the inputs end. Should the end wake none of them,
// the run would never end, so a watchdog ends the test program after a
// minute.
std::atomic<int32_t> every_scan_began{0};

void produce_slowly(const void* context, void (*add)(void* to, check_path&& input), void* to) {
  every_scan_began.store(1);
  for (const std::string& input : *static_cast<const std::vector<std::string>*>(context)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const int32_t before = scans_started.load();
    add(to, check_path{input});
    int waited = 0;
    while (scans_started.load() == before && waited++ < 2000)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (scans_started.load() == before) every_scan_began.store(0);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

TEST(CheckRunner, WorkersAsleepOnTheirInputsAreWokenForThemAndAtTheEnd) {
  std::vector<std::string> inputs;
  for (int i = 0; i < 24; ++i) inputs.push_back(input_name(i, 10 + (i * 37) % 300));
  const run_output listed = run(1, inputs, default_held_output_limit);
  std::atomic<int32_t> finished{0};
  std::thread watchdog([&] {
    for (int waited = 0; waited < 1200 && !finished.load(); ++waited)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (!finished.load()) {
      std::fputs("workers asleep at the end of the inputs were never woken\n", stderr);
      std::abort();
    }
  });
  const run_output walked = capture_run(8, [&](const check_settings& settings, std::FILE* out) {
    return run_checks(settings, scripted, input_producer{produce_slowly, &inputs, -1}, out);
  });
  finished.store(1);
  watchdog.join();
  EXPECT_TRUE(every_scan_began.load());
  EXPECT_EQ(walked.status, listed.status);
  EXPECT_EQ(walked.text, listed.text);
}

// A run handed no input has checked nothing: its status is not clean.
TEST(CheckRunner, NoInputsWriteOnlyTheFrameAndAreUnreadable) {
  for (int32_t jobs : {1, 4}) {
    SCOPED_TRACE(jobs);
    const run_output none = run(jobs, {}, default_held_output_limit);
    EXPECT_EQ(none.status, exit_unreadable);
    EXPECT_EQ(none.text, "");
  }
}

TEST(CheckRunner, CountsTheInputsAProducerHandsOver) {
  for (const std::vector<std::string>& inputs :
       {std::vector<std::string>{},
        std::vector<std::string>{input_name(0, 10), input_name(1, 10), input_name(2, 10)}}) {
    for (int32_t jobs : {1, 4}) {
      SCOPED_TRACE(jobs);
      // Unknown beforehand, as a walk's inputs are.
      const input_producer walked{
          [](const void* context, void (*add)(void* to, check_path&& input), void* to) {
            for (const std::string& path : *static_cast<const std::vector<std::string>*>(context)) {
              add(to, check_path{path});
            }
          },
          &inputs, -1};
      run_outcome outcome{-1, -1};
      const run_output r = capture_run(jobs, [&](const check_settings& settings, std::FILE* out) {
        return run_checks(settings, scripted, walked, out, default_held_output_limit, &outcome);
      });
      EXPECT_EQ(outcome.inputs, static_cast<int64_t>(inputs.size()));
      EXPECT_EQ(outcome.write_error, 0);
      EXPECT_EQ(r.status == exit_unreadable, inputs.empty());
    }
  }
}

// A producer far faster than the scans (a list of millions of names) is
// held within reach of the output, and scans inputs itself meanwhile: here
// the scan of input 0 holds up the output until the producer is seen
// scanning, or has run 150,000 inputs ahead.
struct leading_run {
  run_tally tally;
  std::atomic<std::thread::id> producer;
  std::atomic<int32_t> producer_scanned{0};
  std::atomic<int64_t> produced{0};
  int64_t most_ahead = 0;  // the producer's own
};
leading_run* leading = nullptr;

void leading_scan(const char* path, report_sink* sink) {
  if (std::this_thread::get_id() == leading->producer.load()) leading->producer_scanned.store(1);
  if (number_of(path) == 0) {
    for (int waited = 0;
         waited < 20000 && !leading->producer_scanned.load() && leading->produced.load() < 150000;
         ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  report_begin_file(sink, path, 1);
  finding found = make_finding(report_code::ogg_hole);
  found.offset = number_of(path);
  report_finding(sink, found, "WARNING: input %d\n", number_of(path));
  file_report file;
  file.opened = 1;
  report_end_file(sink, file);
}

void produce_leading(const void*, void (*add)(void* to, check_path&& input), void* to) {
  leading->producer.store(std::this_thread::get_id());
  for (int i = 0; i < 200000; ++i) {
    leading->most_ahead = std::max(leading->most_ahead, i - leading->tally.written.load());
    add(to, check_path{std::to_string(i)});
    leading->produced.store(i + 1);
  }
}

TEST(CheckRunner, ProducerFarAheadIsHeldWithinReachOfTheOutput) {
  if (!std::string(KORRIN_EMULATOR).empty()) {
    // Past the producer's lead of 65,536 inputs, 200,000 of them: seconds
    // on a processor, more than the test's time limit through the emulator.
    GTEST_SKIP() << "too many inputs to run through the emulator in time";
  }
  leading_run run;
  leading = &run;
  check_settings settings;
  settings.jobs = 4;
  settings.form = find_form(every_form(), "gcc");
  char* at = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&at, &size);
  const check_scanner scanner{leading_scan, nullptr};
  const int32_t status = run_checks(settings, scanner, input_producer{produce_leading, nullptr, -1},
                                    out, default_held_output_limit, nullptr, &run.tally);
  std::fclose(out);
  const std::string text(at, size);
  std::free(at);
  leading = nullptr;
  EXPECT_EQ(status, exit_warnings);
  EXPECT_TRUE(run.producer_scanned.load());
  EXPECT_LE(run.most_ahead, static_cast<int64_t>(producer_lead_limit + 256));
  EXPECT_EQ(run.tally.written.load(), 200000);
  EXPECT_EQ(run.tally.by_status[exit_warnings].load(), 200000);
  // Every input once, in order.
  std::string expected;
  for (int i = 0; i < 200000; ++i) {
    // The gcc form words a hole from its values, of which it has none here.
    expected += std::to_string(i) + ":" + std::to_string(i) +
                ": warning: Hole in data (-1 bytes). Corrupted Ogg. [ogg.hole]\n";
  }
  EXPECT_TRUE(text == expected) << text.substr(0, 200);
}

// A run stopped while its producer is far ahead of the output begins no
// further input, whoever would take it: neither the workers nor the
// producer, which scans inputs itself while it waits for the output.
struct stopping_run {
  std::atomic<int32_t> stop{0};
  std::atomic<int64_t> produced{0};
  std::atomic<int32_t> begun_after_stop{0};
};
stopping_run* stopping = nullptr;

void stopping_scan(const char* path, report_sink* sink) {
  if (stopping->stop.load()) ++stopping->begun_after_stop;
  if (number_of(path) == 0) {
    // The first input holds the output back until the producer is pacing
    // itself, then stops the run.
    for (int waited = 0;
         waited < 20000 && stopping->produced.load() < static_cast<int64_t>(producer_lead_limit);
         ++waited) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stopping->stop.store(1);
  }
  report_begin_file(sink, path, 1);
  file_report file;
  file.opened = 1;
  report_end_file(sink, file);
}

void produce_stopping(const void*, void (*add)(void* to, check_path&& input), void* to) {
  for (int i = 0; i < 200000; ++i) {
    add(to, check_path{std::to_string(i)});
    stopping->produced.store(i + 1);
  }
}

TEST(CheckRunner, StoppedRunBeginsNoInputWhileItsProducerIsFarAhead) {
  stopping_run run;
  stopping = &run;
  check_settings settings;
  settings.jobs = 4;
  settings.form = find_form(every_form(), "gcc");
  settings.stop = &run.stop;
  std::FILE* out = std::fopen("/dev/null", "w");
  const check_scanner scanner{stopping_scan, nullptr};
  run_checks(settings, scanner, input_producer{produce_stopping, nullptr, -1}, out);
  std::fclose(out);
  stopping = nullptr;
  EXPECT_EQ(run.produced.load(), 200000);
  // Inputs taken before the stop was seen: at most one a worker.
  EXPECT_LE(run.begun_after_stop.load(), 4);
}

// Inputs scanned in turn are scanned "alone", which may read a large file
// ahead on threads of its own; inputs scanned several at once never are.
std::atomic<int32_t> alone_scans{0};
std::atomic<int32_t> shared_scans{0};

void report_scan(const char* path, report_sink* sink) {
  report_begin_file(sink, path, 1);
  file_report file;
  file.opened = 1;
  report_end_file(sink, file);
}

TEST(CheckRunner, OnlyInputsScannedInTurnAreScannedAlone) {
  check_scanner scanner;
  scanner.scan_descriptor = [](int, const char* path, report_sink* sink) {
    ++shared_scans;
    report_scan(path, sink);
  };
  scanner.scan_descriptor_alone = [](int, const char* path, report_sink* sink) {
    ++alone_scans;
    report_scan(path, sink);
  };
  scanner.scan_unopened = [](const char*, int32_t, report_sink*) {};
  std::vector<std::string> inputs;
  for (int i = 0; i < 6; ++i)
    inputs.push_back(testing::write_temp_file({}, "alone-" + std::to_string(i) + ".opus"));
  struct run_case {
    int32_t jobs;
    size_t inputs;
    int32_t alone;
    int32_t shared;
  };
  for (const run_case& c : {run_case{1, 6, 6, 0}, run_case{4, 6, 0, 6}, run_case{4, 1, 1, 0}}) {
    SCOPED_TRACE(std::to_string(c.jobs) + " jobs, " + std::to_string(c.inputs) + " inputs");
    alone_scans.store(0);
    shared_scans.store(0);
    check_settings settings;
    settings.jobs = c.jobs;
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    const std::vector<std::string> some(inputs.begin(),
                                        inputs.begin() + static_cast<std::ptrdiff_t>(c.inputs));
    EXPECT_EQ(run_checks(settings, scanner, some, out), exit_clean);
    std::fclose(out);
    EXPECT_EQ(alone_scans.load(), c.alone);
    EXPECT_EQ(shared_scans.load(), c.shared);
  }
}

}  // namespace
}  // namespace korrin
