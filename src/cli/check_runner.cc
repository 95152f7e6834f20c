#include "cli/check_runner.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <new>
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

// Workers run ahead of the output by the bytes held, not by a count of
// inputs: inputs differ in cost a thousandfold (a comment of a hundred
// kilobytes against a bare header), so a bound by count would stop every
// worker behind each costly input; a bound by bytes stops them only when
// memory is at stake. A held result counts its bytes and this much more,
// so that many small ones count too.
inline constexpr int64_t held_result_cost = 256;

// Inputs are taken in order by a shared counter; each worker puts its
// result in the input's own slot. Whoever finishes the input next in line
// writes it, and every later one already done, under the output lock; so
// no thread waits for another to wake up to write, and a worker sleeps only
// when it has run too far ahead of the output. A worker stores its done
// flag and then reads the next input in line, the writer stores the next
// in line and then reads its done flag (all sequentially consistent), so
// of the two at least one sees the other and no finished input is left
// unwritten; a sleeper and its waker pair up the same way.
//
// What each worker changes for every input (the counters, the slots) lies
// on a cache line of its own, so workers do not take lines from each other
// for data they do not share.
inline constexpr size_t cache_line = 64;

// One input's result and its done flag.
struct alignas(cache_line) result_slot {
  check_result result;
  std::atomic<unsigned char> done{0};
};

struct shared_queue {
  const check_settings* settings = nullptr;
  const check_scanner* scanner = nullptr;
  const std::vector<std::string>* inputs = nullptr;
  // Inputs a worker may always run ahead of the output; beyond them it
  // waits while the results not yet written hold over held_limit bytes.
  size_t window = 0;
  int64_t held_limit = 0;
  std::unique_ptr<result_slot[]> slots;

  alignas(cache_line) std::atomic<size_t> next_input{0};    // the next input a worker takes
  alignas(cache_line) std::atomic<size_t> next_written{0};  // the next input in line for output
  alignas(cache_line) std::atomic<int64_t> held_bytes{0};

  alignas(cache_line) std::mutex output_lock;
  output_writer* writer = nullptr;  // under output_lock

  alignas(cache_line) std::mutex window_lock;
  std::condition_variable window_moves;
  std::atomic<int32_t> window_waiters{0};

  // The started workers wait here until all are started: see run_checks.
  std::atomic<int32_t> all_started{0};
};

int64_t held_cost(const check_result& result) {
  return static_cast<int64_t>(result.output.size()) + held_result_cost;
}

// Whether a worker may scan input index now.
bool may_take(const shared_queue* queue, size_t index) {
  return index < queue->next_written.load() + queue->window ||
         queue->held_bytes.load() <= queue->held_limit;
}

// Writes the inputs in line that are done, as long as there are any. Their
// results are freed after the output lock is let go: each was made on
// another worker's heap, whose lock freeing takes, and no other finished
// input should wait for that.
void drain(shared_queue* queue) {
  std::vector<check_result> written;
  {
    std::lock_guard<std::mutex> hold(queue->output_lock);
    const size_t count = queue->inputs->size();
    for (size_t next = queue->next_written.load(); next < count && queue->slots[next].done.load();
         next = queue->next_written.load()) {
      check_result& result = queue->slots[next].result;
      write_result(queue->writer, result);
      queue->held_bytes.fetch_sub(held_cost(result));
      try {
        written.push_back(std::move(result));
      } catch (const std::bad_alloc&) {
        result = check_result{};  // freed here, under the lock, instead
      }
      queue->next_written.store(next + 1);
      if (queue->window_waiters.load() > 0) {
        std::lock_guard<std::mutex> wake(queue->window_lock);
        queue->window_moves.notify_all();
      }
    }
  }
}

// An input that has grown a large output waits until every earlier input
// is written, then writes what it has so far and goes on; so a worker
// holds at most early_output_size bytes of an input that is not yet in line.
struct early_place {
  shared_queue* queue = nullptr;
  size_t index = 0;
};

void write_early(void* context, check_result* result) {
  early_place* place = static_cast<early_place*>(context);
  shared_queue* queue = place->queue;
  if (queue->next_written.load() != place->index) {
    std::unique_lock<std::mutex> hold(queue->window_lock);
    ++queue->window_waiters;
    queue->window_moves.wait(hold, [&] { return queue->next_written.load() == place->index; });
    --queue->window_waiters;
  }
  std::lock_guard<std::mutex> hold(queue->output_lock);
  write_result(queue->writer, *result);
  result->output.clear();
}

void work(shared_queue* queue, int32_t wait_for_start) {
  if (wait_for_start) queue->all_started.wait(0);
  const std::vector<std::string>& inputs = *queue->inputs;
  for (;;) {
    const size_t index = queue->next_input.fetch_add(1);
    if (index >= inputs.size()) return;
    if (!may_take(queue, index)) {
      std::unique_lock<std::mutex> hold(queue->window_lock);
      ++queue->window_waiters;
      queue->window_moves.wait(hold, [&] { return may_take(queue, index); });
      --queue->window_waiters;
    }
    early_place place{queue, index};
    const early_output early{write_early, &place};
    check_result* result = &queue->slots[index].result;
    check_input(*queue->settings, *queue->scanner, inputs[index], result, &early);
    queue->held_bytes.fetch_add(held_cost(*result));
    queue->slots[index].done.store(1);
    if (queue->next_written.load() == index) drain(queue);
  }
}

}  // namespace

int32_t run_checks(const check_settings& settings, const check_scanner& scanner,
                   const std::vector<std::string>& inputs, std::FILE* out,
                   int64_t held_output_limit) {
  output_writer writer{&settings, out};
  write_run_start(settings, out);
  const size_t workers = std::min<size_t>(settings.jobs < 1 ? 1 : settings.jobs, inputs.size());
  shared_queue queue;
  queue.settings = &settings;
  queue.scanner = &scanner;
  queue.inputs = &inputs;
  queue.window = 2 * workers;
  queue.held_limit = held_output_limit;
  queue.writer = &writer;
  std::vector<std::thread> threads;
  if (workers > 1) {
    queue.slots.reset(new result_slot[inputs.size()]);
    threads.reserve(workers - 1);
    // This thread is one of the workers. The others wait until all are
    // started: a thread just started may run first on the processor of the
    // thread that started it, and a started worker that went to work there
    // would hold up the starting of the rest for milliseconds, until the
    // scheduler moved one of them; woken from a wait, they are placed on
    // idle processors. A worker that cannot be started is done without;
    // with none at all the inputs are scanned here, in turn.
    try {
      for (size_t i = 1; i < workers; ++i) threads.emplace_back(work, &queue, 1);
    } catch (const std::system_error&) {
    }
    queue.all_started.store(1);
    queue.all_started.notify_all();
  }
  if (threads.empty()) {
    // In turn, every input is in line as soon as its scan begins.
    const early_output early{[](void* context, check_result* result) {
                               write_result(static_cast<output_writer*>(context), *result);
                               result->output.clear();
                             },
                             &writer};
    for (const std::string& path : inputs) {
      check_result result;
      check_input(settings, scanner, path, &result, &early);
      write_result(&writer, result);
    }
  } else {
    work(&queue, 0);
    for (std::thread& t : threads) t.join();
    drain(&queue);  // nothing is left by then; written only to say so plainly
  }
  write_run_end(settings, writer.status, out);
  return writer.status;
}

}  // namespace korrin
