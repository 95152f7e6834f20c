#include "cli/check_runner.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <memory>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

namespace korrin {
namespace {

// Writes one input's output. The first non-empty part of a SARIF log loses
// the comma that separates a result from the one before it.
struct output_writer {
  const check_settings* settings = nullptr;
  std::FILE* out = nullptr;
  int32_t wrote_any = 0;
  int32_t status = exit_clean;
};

void write_result(output_writer* writer, const check_result& result) {
  const std::string& text = result.output;
  size_t from = 0;
  if (writer->settings->format == format_sarif && !writer->wrote_any && !text.empty()) from = 1;
  if (text.size() > from) std::fwrite(text.data() + from, 1, text.size() - from, writer->out);
  if (!text.empty()) writer->wrote_any = 1;
  writer->status = std::max(writer->status, check_result_status(result));
}

// Inputs are taken in order by a shared counter; each worker puts its
// result in the input's own slot. Locks are taken only to sleep and wake:
// the writer when the input it waits for is not done, a worker when it is
// too far ahead of the writer. Each side stores its own flag, then reads
// the other's (all sequentially consistent), so of a sleeper and its waker
// at least one sees the other: the sleeper does not sleep, or the waker
// wakes it under the lock the sleeper holds until it sleeps.
struct shared_queue {
  std::atomic<size_t> next_input{0};    // the next input a worker takes
  std::atomic<size_t> next_written{0};  // the next input the writer waits for
  size_t window = 0;                    // inputs a worker may run ahead of the writer
  std::vector<check_result> results;
  std::unique_ptr<std::atomic<unsigned char>[]> done;

  std::mutex writer_lock;
  std::condition_variable writer_wakes;
  std::atomic<size_t> writer_waits_for{SIZE_MAX};

  std::mutex window_lock;
  std::condition_variable window_moves;
  std::atomic<int32_t> window_waiters{0};
};

void work(const check_settings& settings, const check_scanner& scanner,
          const std::vector<std::string>& inputs, shared_queue* queue) {
  for (;;) {
    const size_t index = queue->next_input.fetch_add(1);
    if (index >= inputs.size()) return;
    if (index >= queue->next_written.load() + queue->window) {
      std::unique_lock<std::mutex> hold(queue->window_lock);
      ++queue->window_waiters;
      queue->window_moves.wait(hold,
                               [&] { return index < queue->next_written.load() + queue->window; });
      --queue->window_waiters;
    }
    check_input(settings, scanner, inputs[index], &queue->results[index]);
    queue->done[index].store(1);
    if (queue->writer_waits_for.load() == index) {
      std::lock_guard<std::mutex> hold(queue->writer_lock);
      queue->writer_wakes.notify_one();
    }
  }
}

}  // namespace

int32_t run_checks(const check_settings& settings, const check_scanner& scanner,
                   const std::vector<std::string>& inputs, std::FILE* out) {
  output_writer writer{&settings, out};
  write_run_start(settings, out);
  const size_t workers = std::min<size_t>(settings.jobs < 1 ? 1 : settings.jobs, inputs.size());
  shared_queue queue;
  queue.window = 16 * workers;
  std::vector<std::thread> threads;
  if (workers > 1) {
    queue.results.resize(inputs.size());
    queue.done.reset(new std::atomic<unsigned char>[inputs.size()]);
    for (size_t i = 0; i < inputs.size(); ++i) queue.done[i].store(0);
    threads.reserve(workers);
    // A worker that cannot be started is done without; with none at all the
    // inputs are scanned here, one after the other.
    try {
      for (size_t i = 0; i < workers; ++i) {
        threads.emplace_back(work, std::cref(settings), std::cref(scanner), std::cref(inputs),
                             &queue);
      }
    } catch (const std::system_error&) {
    }
  }
  if (threads.empty()) {
    for (const std::string& path : inputs) {
      check_result result;
      check_input(settings, scanner, path, &result);
      write_result(&writer, result);
    }
  } else {
    for (size_t i = 0; i < inputs.size(); ++i) {
      if (!queue.done[i].load()) {
        std::unique_lock<std::mutex> hold(queue.writer_lock);
        queue.writer_waits_for.store(i);
        queue.writer_wakes.wait(hold, [&] { return queue.done[i].load() != 0; });
        queue.writer_waits_for.store(SIZE_MAX);
      }
      const check_result result = std::move(queue.results[i]);
      queue.results[i] = check_result{};
      queue.next_written.store(i + 1);
      if (queue.window_waiters.load() > 0) {
        std::lock_guard<std::mutex> hold(queue.window_lock);
        queue.window_moves.notify_all();
      }
      write_result(&writer, result);
    }
    for (std::thread& t : threads) t.join();
  }
  write_run_end(settings, writer.status, out);
  return writer.status;
}

}  // namespace korrin
