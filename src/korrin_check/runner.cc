#include "korrin_check/runner.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "base/wait_policy.h"
#include "korrin_check/baseline.h"

namespace korrin {
namespace {

// Writes the inputs' outputs, in order, through the run's form.
struct output_writer {
  form_run run;
  int32_t status = exit_clean;
  run_tally* tally = nullptr;             // may be null
  std::atomic<int32_t> out_of_memory{0};  // see run_outcome
  // Set once a write has failed (the settings' stop, or the run's own), so
  // that no further input is begun: with nobody to read the output (a
  // reader that has gone while SIGPIPE is ignored), scanning the rest would
  // be work for nothing.
  std::atomic<int32_t>* stop = nullptr;
};

void write_result(output_writer* writer, const check_result& result) {
  form_write_part(&writer->run, result.output);
  if (writer->run.settings->baseline_out != nullptr) {
    append_baseline_file(writer->run.settings->baseline_out, result.baseline_lines);
  }
  writer->status =
      std::max(writer->status, check_result_status(result, writer->run.settings->fail_on));
  if (writer->run.write_error != 0) writer->stop->store(1);
}

// Writes the rest of an input's output, the last of it.
void write_last_result(output_writer* writer, const check_result& result) {
  write_result(writer, result);
  if (writer->tally == nullptr) return;
  ++writer->tally->by_status[check_result_status(result)];
  ++writer->tally->written;
}

bool run_stopped(const output_writer* writer) { return writer->stop->load() != 0; }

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
// when it has run too far ahead of the output or of the inputs found so
// far. A worker stores its done flag and then reads the next input in line,
// the writer stores the next in line and then reads its done flag (all
// sequentially consistent), so of the two at least one sees the other and
// no finished input is left unwritten; a sleeper and its waker pair up the
// same way.
//
// What each worker changes for every input (the counters, the slots) lies
// on a cache line of its own, so workers do not take lines from each other
// for data they do not share.
inline constexpr size_t cache_line = 64;

// One input: its path, its result and its done flag.
struct alignas(cache_line) input_slot {
  check_path input;
  check_result result;
  std::atomic<unsigned char> done{0};
};

// The inputs in order, appended by the producer while workers read the
// slots already published. Slots live in blocks of a fixed size that never
// move, found through a directory of blocks in chunks that never move,
// each twice the size of the one before: a slot is found in three steps,
// nothing is copied as the table grows, and a block is freed as soon as
// every slot in it has been written and its path and result freed, so that
// the table holds only the inputs in flight however many a run has (a list
// of ten million names among them).
inline constexpr size_t block_slots = 1024;
inline constexpr size_t first_chunk_blocks = 64;
inline constexpr size_t directory_chunks = 48;

struct slot_block {
  input_slot slots[block_slots];
  // The parts of its slots freed so far: each slot's path and its result.
  std::atomic<size_t> released{0};
};

// A worker that has taken an input not yet published sleeps on the entry
// of the ring that the input's number picks, holding the input's tag, so
// that publishing an input wakes the one worker that took it, and only
// when it sleeps; the producer of a large tree of small files would
// otherwise spend its time waking every worker for every input. The inputs
// taken and not yet published are each held by a worker of their own, so
// they are never more than the workers and, with at least as many entries,
// never share one.
struct alignas(cache_line) input_waiter {
  std::atomic<uint32_t> waiting_for{0};  // waiting_tag of the input, or 0
};

// An input's number as an entry holds it: 32 bits, for the system's own
// wait on a word, and never 0. The numbers that may share an entry at once
// lie closer than 2^31, so they keep distinct tags.
uint32_t waiting_tag(size_t index) {
  return static_cast<uint32_t>(index & 0x7FFFFFFF) | 0x80000000u;
}

struct input_table {
  std::atomic<std::atomic<slot_block*>*> chunks[directory_chunks] = {};
  // The inputs published so far, shifted left by one, with the low bit set
  // once the producer is done: one word, so a worker waiting for an input
  // learns both of a new input and of the end of the inputs.
  std::atomic<size_t> state{0};
  std::unique_ptr<input_waiter[]> waiters;
  size_t waiter_mask = 0;  // entries minus one, a power of two
  // The inputs written out so far, whose paths the producer frees as it goes
  // on: each path was allocated on the producer's heap, and freeing it
  // there takes no lock that another thread holds.
  const std::atomic<size_t>* written = nullptr;
  size_t paths_freed = 0;      // the producer's own
  int32_t stdin_named = 0;     // the producer's own: a "-" was handed over
  run_tally* tally = nullptr;  // counts the inputs published; may be null
  // Called by the producer before it publishes input index, to wait while
  // it runs too far ahead of the output; null: it never waits.
  void (*pace)(void* context, size_t index) = nullptr;
  void* pace_context = nullptr;

  input_table() = default;
  input_table(const input_table&) = delete;
  input_table& operator=(const input_table&) = delete;
  ~input_table() {
    for (size_t c = 0; c < directory_chunks; ++c) {
      std::atomic<slot_block*>* chunk = chunks[c].load();
      if (chunk == nullptr) continue;
      for (size_t i = 0; i < first_chunk_blocks << c; ++i) delete chunk[i].load();
      delete[] chunk;
    }
  }
};

constexpr size_t chunk_of(size_t block) {
  return static_cast<size_t>(std::bit_width(block / first_chunk_blocks + 1)) - 1;
}
constexpr size_t chunk_start(size_t chunk) {
  return first_chunk_blocks * ((size_t{1} << chunk) - 1);
}

// Marks a "-" after the first, which is then not scanned: two workers
// reading standard input at once would each scan a part of it.
void mark_stdin_again(check_path* input, int32_t* stdin_named) {
  if (input->origin != input_origin::named || input->path != "-") return;
  if (*stdin_named) input->origin = input_origin::stdin_again;
  *stdin_named = 1;
}

// The directory's entry of the block of input index, whose chunk exists.
std::atomic<slot_block*>& block_entry(input_table* table, size_t index) {
  const size_t block = index / block_slots;
  const size_t chunk = chunk_of(block);
  return table->chunks[chunk].load(std::memory_order_acquire)[block - chunk_start(chunk)];
}

// A published input's slot, until both its parts are released.
input_slot& slot_at(input_table* table, size_t index) {
  return block_entry(table, index).load(std::memory_order_acquire)->slots[index % block_slots];
}

// Releases one part (the path, or the result) of a written input's slot,
// after its last use by the caller: the last part released of a block frees
// it.
void release_slot_part(input_table* table, size_t index) {
  std::atomic<slot_block*>& entry = block_entry(table, index);
  slot_block* block = entry.load(std::memory_order_acquire);
  if (block->released.fetch_add(1) + 1 == 2 * block_slots) {
    entry.store(nullptr);
    delete block;
  }
}

size_t published_count(const input_table* table) { return table->state.load() >> 1; }

// The producer's add: a new slot for path, published at once.
void publish_input(void* to, check_path&& input) {
  input_table* table = static_cast<input_table*>(to);
  mark_stdin_again(&input, &table->stdin_named);
  const size_t index = published_count(table);
  if (table->pace != nullptr) table->pace(table->pace_context, index);
  if (index % block_slots == 0) {
    const size_t chunk = chunk_of(index / block_slots);
    if (table->chunks[chunk].load(std::memory_order_relaxed) == nullptr) {
      table->chunks[chunk].store(new std::atomic<slot_block*>[first_chunk_blocks << chunk](),
                                 std::memory_order_release);
    }
    block_entry(table, index).store(new slot_block, std::memory_order_release);
  }
  slot_at(table, index).input = std::move(input);
  table->state.store((index + 1) << 1);
  if (table->tally != nullptr) ++table->tally->found;
  if (table->waiters != nullptr) {
    input_waiter& waiter = table->waiters[index & table->waiter_mask];
    uint32_t expected = waiting_tag(index);
    if (waiter.waiting_for.load() == expected &&
        waiter.waiting_for.compare_exchange_strong(expected, 0)) {
      waiter.waiting_for.notify_one();
    }
  }
  if (table->written != nullptr && (index & 63) == 63) {
    for (const size_t written = table->written->load(); table->paths_freed < written;
         ++table->paths_freed) {
      std::string().swap(slot_at(table, table->paths_freed).input.path);
      release_slot_part(table, table->paths_freed);
    }
  }
}

void finish_inputs(input_table* table) {
  table->state.store(table->state.load() | 1);
  if (table->waiters == nullptr) return;
  for (size_t i = 0; i <= table->waiter_mask; ++i) {
    input_waiter& waiter = table->waiters[i];
    if (waiter.waiting_for.exchange(0) != 0) waiter.waiting_for.notify_one();
  }
}

// Whether index is an input: waits until it has been published, or until
// the producer is done without it. The wait spins on loads, without
// yielding, for 4096 of them and a fifth of a millisecond more. When the
// walk is slower than the scans (small or unreadable files, a folder per
// file) every worker waits at every input, and a worker that slept would
// have to be woken by the producer, at a cost to it of tens of microseconds
// under a hypervisor: the producer would then spend more time waking
// workers than walking, and the workers wait the longer for it. Past the
// spin it sleeps on its entry of the ring. The waiter stores its tag and
// then reads the state, the producer stores the state and then reads the
// entry (all sequentially consistent), so of the two at least one sees the
// other and no wait outlasts its input.
inline constexpr wait_policy input_wait{
    .spins = 4096, .spin_time = std::chrono::microseconds(200), .yield = false};

bool wait_for_input(input_table* table, size_t index) {
  auto ready = [&](size_t state) { return index < (state >> 1) || (state & 1) != 0; };
  auto published = [&] { return ready(table->state.load(std::memory_order_acquire)); };
  auto sleep = [&] {
    input_waiter& waiter = table->waiters[index & table->waiter_mask];
    waiter.waiting_for.store(waiting_tag(index));
    if (ready(table->state.load())) {
      waiter.waiting_for.store(0);
      return;
    }
    waiter.waiting_for.wait(waiting_tag(index));
  };
  wait_until(input_wait, published, sleep);
  // Once the producer is done, no more inputs are published.
  return index < published_count(table);
}

struct shared_queue {
  const check_settings* settings = nullptr;
  const check_scanner* scanner = nullptr;
  // Inputs a worker may always run ahead of the output; beyond them it
  // waits while the results not yet written hold over held_limit bytes.
  size_t window = 0;
  int64_t held_limit = 0;
  input_table table;

  alignas(cache_line) std::atomic<size_t> next_input{0};    // the next input a worker takes
  alignas(cache_line) std::atomic<size_t> next_written{0};  // the next input in line for output
  alignas(cache_line) std::atomic<int64_t> held_bytes{0};

  alignas(cache_line) std::mutex output_lock;
  output_writer* writer = nullptr;  // under output_lock

  alignas(cache_line) std::mutex window_lock;
  std::condition_variable window_moves;
  std::atomic<int32_t> window_waiters{0};
  // The producer waits here, under window_lock, until the inputs written
  // reach producer_mark (0: it does not wait); see pace_producer.
  std::condition_variable producer_moves;
  std::atomic<size_t> producer_mark{0};
  // The inputs the producer scanned while it waited, as a worker's mine.
  std::vector<size_t> producer_inputs;

  // The started workers wait here until all are started: see run_checks.
  std::atomic<int32_t> all_started{0};

  // Large comment headers (comment_keeping in report/sink.h): one input at
  // a time holds them, and the others wait before they take one, but for
  // the input next in line for output, which never waits. The holder may
  // itself wait for the earlier inputs to be written (write_early), so the
  // one next in line must always go on; at most two inputs hold large
  // headers at once, and no cycle of waits can form.
  alignas(cache_line) std::mutex large_lock;
  std::condition_variable large_moves;
  size_t large_holder = SIZE_MAX;  // under large_lock; SIZE_MAX: none
  int32_t large_holds = 0;         // under large_lock: the holder's streams
  std::atomic<int32_t> large_waiters{0};
};

int64_t held_cost(const check_result& result) {
  return static_cast<int64_t>(result.output.size()) + held_result_cost;
}

// Whether a worker may scan input index now.
bool may_take(const shared_queue* queue, size_t index) {
  return index < queue->next_written.load() + queue->window ||
         queue->held_bytes.load() <= queue->held_limit;
}

// Wakes the producer when written reaches its mark.
void wake_producer(shared_queue* queue, size_t written) {
  const size_t mark = queue->producer_mark.load();
  if (mark == 0 || written < mark) return;
  std::lock_guard<std::mutex> wake(queue->window_lock);
  queue->producer_moves.notify_one();
}

// Writes the inputs in line that are done, as long as there are any. Their
// results are left for the workers that made them to free (see work), and
// their paths for the producer: freed here, each would take the lock of
// another thread's heap, which that thread holds at every allocation.
void drain(shared_queue* queue) {
  std::lock_guard<std::mutex> hold(queue->output_lock);
  for (size_t next = queue->next_written.load();
       next < published_count(&queue->table) && slot_at(&queue->table, next).done.load();
       next = queue->next_written.load()) {
    input_slot& slot = slot_at(&queue->table, next);
    write_last_result(queue->writer, slot.result);
    queue->held_bytes.fetch_sub(held_cost(slot.result));
    queue->next_written.store(next + 1);
    wake_producer(queue, next + 1);
    if (queue->window_waiters.load() > 0) {
      std::lock_guard<std::mutex> wake(queue->window_lock);
      queue->window_moves.notify_all();
    }
    if (queue->large_waiters.load() > 0) {
      std::lock_guard<std::mutex> wake(queue->large_lock);
      queue->large_moves.notify_all();
    }
  }
}

// Frees the results of a worker's inputs that have been written, oldest
// first, and keeps the rest in mine. Nothing else touches a slot once it is
// written.
void free_written_results(shared_queue* queue, std::vector<size_t>* mine) {
  const size_t written = queue->next_written.load();
  size_t kept = 0;
  for (const size_t index : *mine) {
    if (index < written) {
      std::string().swap(slot_at(&queue->table, index).result.output);
      release_slot_part(&queue->table, index);
    } else {
      (*mine)[kept++] = index;
    }
  }
  mine->resize(kept);
}

// An input that has grown a large output waits until every earlier input
// is written, then writes what it has so far and goes on; so a worker
// holds at most early_output_size bytes of an input that is not yet in line.
struct early_place {
  shared_queue* queue = nullptr;
  size_t index = 0;
  // This input's streams that hold large headers: as the holder, and as
  // the input next in line while another held them (under large_lock).
  int32_t held = 0;
  int32_t passed = 0;
};

// comment_keeping's hold_large for one input: see shared_queue.
void hold_large(void* context, int32_t hold) {
  early_place* place = static_cast<early_place*>(context);
  shared_queue* queue = place->queue;
  std::unique_lock<std::mutex> lock(queue->large_lock);
  if (!hold) {
    if (place->passed > 0) {
      --place->passed;
    } else if (place->held > 0) {
      --place->held;
      if (--queue->large_holds == 0) {
        queue->large_holder = SIZE_MAX;
        queue->large_moves.notify_all();
      }
    }
    return;
  }
  auto may_hold = [&] {
    return queue->large_holder == SIZE_MAX || queue->large_holder == place->index ||
           queue->next_written.load() == place->index;
  };
  ++queue->large_waiters;
  queue->large_moves.wait(lock, may_hold);
  --queue->large_waiters;
  if (queue->large_holder == SIZE_MAX || queue->large_holder == place->index) {
    queue->large_holder = place->index;
    ++queue->large_holds;
    ++place->held;
  } else {
    ++place->passed;
  }
}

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
  result->baseline_lines.clear();
}

// Scans input index, taken by this thread and published, once it may run
// that far ahead of the output; notes it in mine, whose results this
// thread frees once they are written; and writes it and the inputs after
// it that are done when it is next in line.
void scan_taken(shared_queue* queue, size_t index, std::vector<size_t>* mine) {
  if (!may_take(queue, index)) {
    std::unique_lock<std::mutex> hold(queue->window_lock);
    ++queue->window_waiters;
    queue->window_moves.wait(hold, [&] { return may_take(queue, index); });
    --queue->window_waiters;
  }
  early_place place{queue, index};
  const early_output early{write_early, &place, hold_large};
  input_slot& slot = slot_at(&queue->table, index);
  check_input(*queue->settings, *queue->scanner, slot.input, &slot.result, &early);
  queue->held_bytes.fetch_add(held_cost(slot.result));
  try {
    mine->push_back(index);
  } catch (const std::bad_alloc&) {
    // Left to the table, freed at the end of the run.
  }
  slot.done.store(1);
  if (queue->next_written.load() == index) drain(queue);
}

void work(shared_queue* queue, int32_t wait_for_start) {
  // Each worker opens and closes its inputs' files in a descriptor table of
  // its own: in one table for the whole process every open and close takes
  // the same kernel lock, which many workers contend for. The copy holds
  // the descriptors open when the worker started (standard output among
  // them), and a worker that cannot have one keeps the shared table.
  (void)unshare(CLONE_FILES);
  if (wait_for_start) queue->all_started.wait(0);
  // This worker's inputs whose results it has yet to free: the results are
  // freed on the heap they were made on, by the thread that made them.
  std::vector<size_t> mine;
  for (;;) {
    free_written_results(queue, &mine);
    // A stopped run begins no input; every input taken is scanned and
    // written, so those before it are never left waiting for one dropped.
    if (run_stopped(queue->writer)) return;
    const size_t index = queue->next_input.fetch_add(1);
    if (!wait_for_input(&queue->table, index)) return;
    scan_taken(queue, index, &mine);
  }
}

// The producer's pace: before it publishes input index, it waits while
// that is producer_lead_limit or more ahead of the output, until the output
// is half as far behind; meanwhile it scans inputs already published that
// no worker has taken yet, as a worker would, so that a run of N jobs
// keeps N threads scanning while its producer waits. It looks only at
// every 256th input, since the count of inputs written lies on a line that
// the writer changes at every input; and, with nothing left to scan, it
// sleeps until the drain that reaches its mark wakes it, not at every
// input written. The producer stores its mark and then reads the count,
// the writer stores the count and then reads the mark (all sequentially
// consistent), so of the two at least one sees the other. Only a producer
// on a thread of its own is paced: otherwise no worker runs yet.
void pace_producer(void* context, size_t index) {
  shared_queue* queue = static_cast<shared_queue*>(context);
  if ((index & 255) != 0 || index - queue->next_written.load() < producer_lead_limit) return;
  const size_t mark = index - producer_lead_limit / 2 + 1;
  // A stopped run takes no further input, so the output may never reach
  // the mark: the producer goes on at once, and its inputs are not taken.
  while (queue->next_written.load() < mark && !run_stopped(queue->writer)) {
    // Inputs before index are published; one not yet taken is scanned here.
    size_t next = queue->next_input.load();
    while (next < index && !queue->next_input.compare_exchange_weak(next, next + 1)) {
    }
    if (next < index) {
      free_written_results(queue, &queue->producer_inputs);
      scan_taken(queue, next, &queue->producer_inputs);
      continue;
    }
    // A stop comes from a signal handler, which can wake nobody: the wait
    // looks at it every 50 ms.
    std::unique_lock<std::mutex> hold(queue->window_lock);
    queue->producer_mark.store(mark);
    queue->producer_moves.wait_for(hold, std::chrono::milliseconds(50), [&] {
      return queue->next_written.load() >= mark || run_stopped(queue->writer);
    });
    queue->producer_mark.store(0);
  }
}

// Hands over the producer's inputs; memory that runs out for them (a path,
// a block of slots) ends them there, and the run says so.
void produce_inputs(shared_queue* queue, const input_producer* producer) {
  try {
    producer->produce(producer->context, publish_input, &queue->table);
  } catch (const std::bad_alloc&) {
    queue->writer->out_of_memory.store(1);
  }
}

// The producer's thread: it hands over every input, then works like the
// others.
void produce_then_work(shared_queue* queue, const input_producer* producer) {
  produce_inputs(queue, producer);
  finish_inputs(&queue->table);
  work(queue, 0);
}

// One at a time, each input is scanned and written as soon as it is
// produced, so it is in line as soon as its scan begins.
struct serial_run {
  const check_settings* settings = nullptr;
  const check_scanner* scanner = nullptr;
  output_writer* writer = nullptr;
  int64_t inputs = 0;
  int32_t stdin_named = 0;
};

void scan_in_turn(void* to, check_path&& input) {
  serial_run* run = static_cast<serial_run*>(to);
  ++run->inputs;
  if (run_stopped(run->writer)) return;
  mark_stdin_again(&input, &run->stdin_named);
  if (run->writer->tally != nullptr) ++run->writer->tally->found;
  const early_output early{[](void* context, check_result* result) {
                             write_result(static_cast<output_writer*>(context), *result);
                             result->output.clear();
                             result->baseline_lines.clear();
                           },
                           run->writer};
  check_result result;
  check_input(*run->settings, *run->scanner, input, &result, &early);
  write_last_result(run->writer, result);
}

// Ends the run after its inputs: a run that was handed no input checked
// nothing, which is not a clean result.
int32_t end_run(output_writer* writer, int64_t inputs, run_outcome* outcome) {
  if (writer->run.out_of_memory) writer->out_of_memory.store(1);
  if (inputs == 0 || writer->out_of_memory.load()) writer->status = exit_unreadable;
  form_end_run(&writer->run, writer->status);
  if (outcome != nullptr) {
    *outcome = run_outcome{inputs, writer->run.write_error, writer->out_of_memory.load()};
  }
  return writer->status;
}

}  // namespace

int32_t run_checks(const check_settings& settings, const check_scanner& scanner,
                   const input_producer& producer, std::FILE* out, int64_t held_output_limit,
                   run_outcome* outcome, run_tally* tally) {
  output_writer writer;
  writer.tally = tally;
  std::atomic<int32_t> own_stop{0};
  writer.stop = settings.stop != nullptr ? settings.stop : &own_stop;
  form_begin_run(&writer.run, settings, out);
  if (writer.run.write_error != 0) writer.stop->store(1);
  size_t workers = settings.jobs < 1 ? 1 : static_cast<size_t>(settings.jobs);
  if (producer.known >= 0) workers = std::min(workers, static_cast<size_t>(producer.known));
  // Without memory for the workers' bookkeeping, the inputs are scanned in
  // turn.
  std::unique_ptr<input_waiter[]> waiters;
  std::vector<std::thread> threads;
  if (workers > 1) {
    try {
      waiters = std::make_unique<input_waiter[]>(std::bit_ceil(workers));
      threads.reserve(workers - 1);
    } catch (const std::bad_alloc&) {
      workers = 1;
    }
  }
  if (workers <= 1) {
    check_scanner alone = scanner;
    if (alone.scan_descriptor_alone != nullptr) alone.scan_descriptor = alone.scan_descriptor_alone;
    serial_run run{&settings, &alone, &writer};
    try {
      producer.produce(producer.context, scan_in_turn, &run);
    } catch (const std::bad_alloc&) {
      writer.out_of_memory.store(1);
    }
    return end_run(&writer, run.inputs, outcome);
  }
  shared_queue queue;
  queue.settings = &settings;
  queue.scanner = &scanner;
  queue.window = 2 * workers;
  queue.held_limit = held_output_limit;
  queue.writer = &writer;
  queue.table.written = &queue.next_written;
  queue.table.tally = tally;
  queue.table.waiters = std::move(waiters);
  queue.table.waiter_mask = std::bit_ceil(workers) - 1;
  // The producer starts first, on a thread of its own, so that inputs are
  // found while the workers are started; when it has handed every input
  // over it works like them. This thread is one of the workers. The others
  // wait until all are started: a thread just started may run first on the
  // processor of the thread that started it, and a started worker that
  // went to work there would hold up the starting of the rest for
  // milliseconds, until the scheduler moved one of them; woken from a wait,
  // they are placed on idle processors. A worker that cannot be started is
  // done without; without a thread for the producer, the inputs are all
  // found here before any is scanned.
  queue.table.pace = pace_producer;
  queue.table.pace_context = &queue;
  try {
    threads.emplace_back(produce_then_work, &queue, &producer);
  } catch (const std::exception&) {  // no thread, or no memory for one
    queue.table.pace = nullptr;      // no worker runs yet to move the output on
    produce_inputs(&queue, &producer);
    finish_inputs(&queue.table);
  }
  try {
    while (threads.size() < workers - 1) threads.emplace_back(work, &queue, 1);
  } catch (const std::exception&) {
  }
  queue.all_started.store(1);
  queue.all_started.notify_all();
  work(&queue, 0);
  for (std::thread& t : threads) t.join();
  drain(&queue);  // nothing is left by then; written only to say so plainly
  return end_run(&writer, static_cast<int64_t>(published_count(&queue.table)), outcome);
}

int32_t run_checks(const check_settings& settings, const check_scanner& scanner,
                   const std::vector<std::string>& inputs, std::FILE* out,
                   int64_t held_output_limit) {
  const input_producer listed{
      [](const void* context, void (*add)(void* to, check_path&& input), void* to) {
        for (const std::string& path : *static_cast<const std::vector<std::string>*>(context)) {
          add(to, check_path{path});
        }
      },
      &inputs, static_cast<int64_t>(inputs.size())};
  return run_checks(settings, scanner, listed, out, held_output_limit);
}

}  // namespace korrin
