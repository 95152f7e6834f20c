#include "cli/check_runner.h"

#include <algorithm>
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

struct shared_queue {
  std::mutex lock;
  std::condition_variable changed;
  size_t next_input = 0;     // the next input a worker takes
  size_t next_written = 0;   // the next input the writer waits for
  size_t window = 0;         // inputs a worker may run ahead of the writer
  std::vector<check_result> results;
  std::vector<unsigned char> done;
};

void work(const check_settings& settings, const check_scanner& scanner,
          const std::vector<std::string>& inputs, shared_queue* queue) {
  for (;;) {
    size_t index;
    {
      std::unique_lock<std::mutex> hold(queue->lock);
      queue->changed.wait(hold, [&] {
        return queue->next_input >= inputs.size() ||
               queue->next_input < queue->next_written + queue->window;
      });
      if (queue->next_input >= inputs.size()) return;
      index = queue->next_input++;
    }
    check_result result;
    check_input(settings, scanner, inputs[index], &result);
    {
      std::lock_guard<std::mutex> hold(queue->lock);
      queue->results[index] = std::move(result);
      queue->done[index] = 1;
    }
    queue->changed.notify_all();
  }
}

}  // namespace

int32_t run_checks(const check_settings& settings, const check_scanner& scanner,
                   const std::vector<std::string>& inputs, std::FILE* out) {
  output_writer writer{&settings, out};
  write_run_start(settings, out);
  const size_t workers = std::min<size_t>(settings.jobs < 1 ? 1 : settings.jobs, inputs.size());
  shared_queue queue;
  queue.window = 4 * workers;
  std::vector<std::thread> threads;
  if (workers > 1) {
    queue.results.resize(inputs.size());
    queue.done.assign(inputs.size(), 0);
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
      check_result result;
      {
        std::unique_lock<std::mutex> hold(queue.lock);
        queue.changed.wait(hold, [&] { return queue.done[i] != 0; });
        result = std::move(queue.results[i]);
        queue.results[i] = check_result{};
        queue.next_written = i + 1;
      }
      queue.changed.notify_all();
      write_result(&writer, result);
    }
    for (std::thread& t : threads) t.join();
  }
  write_run_end(settings, writer.status, out);
  return writer.status;
}

}  // namespace korrin
