#include "scan/read_ahead.h"

#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <new>
#include <system_error>

#include "base/read_full.h"
#include "base/wait_policy.h"

namespace korrin {
namespace {

// Waits until value holds wanted. A block takes some microseconds to read or
// to scan, and the time varies from block to block: a few microseconds of
// spinning, then yielding, in case the other thread shares the processor;
// past a fifth of a millisecond (a slow disk) the waiter sleeps.
constexpr wait_policy block_wait{
    .spins = 4096, .spin_time = std::chrono::microseconds(200), .yield = true};

void wait_for(const std::atomic<uint32_t>& value, uint32_t wanted,
              const std::atomic<uint32_t>* stop = nullptr) {
  auto done = [&] {
    return value.load(std::memory_order_acquire) == wanted ||
           (stop != nullptr && stop->load(std::memory_order_acquire));
  };
  // The stop is read after the value, so the change of value that comes
  // with a stop is never slept through.
  auto sleep = [&] {
    const uint32_t seen = value.load(std::memory_order_acquire);
    if (seen == wanted || (stop != nullptr && stop->load(std::memory_order_acquire))) return;
    value.wait(seen, std::memory_order_acquire);
  };
  wait_until(block_wait, done, sleep);
}

read_ahead_slot& slot_of(read_ahead* ahead, int64_t block, uint32_t* fills_before) {
  const int64_t turn = block / ahead->readers;
  const int32_t reader = static_cast<int32_t>(block % ahead->readers);
  // The count of fills wraps at 2^32; only equality is ever asked of it.
  *fills_before = static_cast<uint32_t>(turn / read_ahead_slots_per_reader);
  return ahead->slots[reader * read_ahead_slots_per_reader + turn % read_ahead_slots_per_reader];
}

// Reads the whole block at offset: short only at the end of the file or at
// an error.
void read_block(read_ahead* ahead, read_ahead_slot* slot, int64_t offset) {
  int32_t error = 0;
  slot->size =
      static_cast<int32_t>(read_full(ahead->descriptor, slot->bytes.get() + read_ahead_headroom,
                                     ahead->block_size, offset, &error));
  slot->read_error = error;
}

void read_blocks(read_ahead* ahead, int32_t reader) {
  for (int64_t turn = 0;; ++turn) {
    const int64_t block = reader + turn * ahead->readers;
    uint32_t fills_before = 0;
    read_ahead_slot& slot = slot_of(ahead, block, &fills_before);
    wait_for(slot.returned, fills_before, &ahead->stop);
    if (ahead->stop.load(std::memory_order_acquire)) return;
    const int64_t offset = block * ahead->block_size;  // from the scan's start
    read_block(ahead, &slot, ahead->start + offset);
    // The flag only chooses whether this block's pages get folds, which
    // each listed page says for itself, so no order with the scan is needed.
    const piece_folding* folding =
        ahead->folds_wanted.load(std::memory_order_relaxed) != 0 ? ahead->folding : nullptr;
    slot.page_count = page_find_verified(
        slot.bytes.get() + read_ahead_headroom, slot.size, offset, slot.pages.get(),
        read_ahead_listed_pages(ahead->block_size), folding, slot.folds.get(),
        folding != nullptr ? read_ahead_listed_folds(ahead->block_size) : 0);
    const bool last = slot.size < ahead->block_size;
    slot.filled.store(fills_before + 1, std::memory_order_release);
    slot.filled.notify_all();
    if (last) return;  // no block after the end or an error is read
  }
}

void stop_readers(read_ahead* ahead) {
  ahead->stop.store(1, std::memory_order_release);
  const int32_t slots = ahead->readers * read_ahead_slots_per_reader;
  // A reader waiting for a slot wakes at the change and sees the stop.
  for (int32_t i = 0; i < slots && ahead->slots != nullptr; ++i) {
    ahead->slots[i].returned.fetch_add(1, std::memory_order_release);
    ahead->slots[i].returned.notify_all();
  }
  for (std::thread& thread : ahead->threads) thread.join();
  ahead->threads.clear();
}

}  // namespace

void read_ahead_stopper::operator()(read_ahead* ahead) const {
  if (ahead == nullptr) return;
  stop_readers(ahead);
  delete ahead;
}

read_ahead_handle read_ahead_start(int fd, int32_t readers, int32_t block_size, int64_t min_size,
                                   const piece_folding* folding, int32_t folds_at_once) {
  if (readers < 1 || block_size < 1 || block_size > INT32_MAX - read_ahead_headroom) return nullptr;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < min_size) return nullptr;
  const off_t start = lseek(fd, 0, SEEK_CUR);
  if (start < 0) return nullptr;
  read_ahead_handle ahead(new (std::nothrow) read_ahead);
  if (ahead == nullptr) return nullptr;
  ahead->descriptor = fd;
  ahead->start = start;
  ahead->block_size = block_size;
  ahead->readers = readers;
  ahead->folding = folding != nullptr && folding->fold != nullptr && folding->combine != nullptr
                       ? folding
                       : nullptr;
  ahead->folds_wanted.store(folds_at_once != 0 ? 1 : 0, std::memory_order_relaxed);
  const int32_t slots = readers * read_ahead_slots_per_reader;
  ahead->slots.reset(new (std::nothrow) read_ahead_slot[static_cast<size_t>(slots)]);
  if (ahead->slots == nullptr) return nullptr;
  for (int32_t i = 0; i < slots; ++i) {
    read_ahead_slot& slot = ahead->slots[i];
    if (!resize_block(slot.bytes, static_cast<size_t>(read_ahead_headroom) + block_size) ||
        !resize_block(slot.pages, static_cast<size_t>(read_ahead_listed_pages(block_size))) ||
        (ahead->folding != nullptr &&
         !resize_block(slot.folds, static_cast<size_t>(read_ahead_listed_folds(block_size))))) {
      return nullptr;
    }
  }
  try {
    ahead->threads.reserve(static_cast<size_t>(readers));
    for (int32_t reader = 0; reader < readers; ++reader) {
      ahead->threads.emplace_back(read_blocks, ahead.get(), reader);
    }
  } catch (const std::system_error&) {
    return nullptr;  // the readers started are stopped on the way out
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return ahead;
}

read_ahead_slot* read_ahead_next(read_ahead* ahead) {
  uint32_t fills_before = 0;
  read_ahead_slot& slot = slot_of(ahead, ahead->next_block, &fills_before);
  wait_for(slot.filled, fills_before + 1);
  ahead->next_block += 1;
  return &slot;
}

void read_ahead_give_back(read_ahead_slot* slot) {
  slot->returned.fetch_add(1, std::memory_order_release);
  slot->returned.notify_all();
}

}  // namespace korrin
