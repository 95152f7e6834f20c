// Reading a regular file ahead of its scan: reader threads read the file's
// blocks in turn (block b on reader b mod readers) into slots of their own,
// and list the pages lying whole in each block whose checksums hold. The
// scan takes the blocks in order and hands them to the synchroniser in
// place, so its own thread neither waits for the kernel's copy nor computes
// those checksums: with two or more readers the copy, which alone is as
// slow as the rest of the scan, runs on several processors at once. Every
// block is read with pread(2), never mapped, so a file cut short while it
// is read only ends early.
#ifndef KORRIN_SCAN_READ_AHEAD_H_
#define KORRIN_SCAN_READ_AHEAD_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "base/heap_block.h"
#include "ogg/page_sync.h"

namespace korrin {

// Room before each block for the bytes the synchroniser still holds when it
// moves on to the block: less than one page.
inline constexpr int32_t read_ahead_headroom = (page_max_size + 63) / 64 * 64;

// Blocks a reader may have read before the scan has given back the first.
inline constexpr int32_t read_ahead_slots_per_reader = 4;

// The pages of a block listed as verified, at most: a block of smaller
// pages has only its first ones listed, and the scan checks the others.
constexpr int32_t read_ahead_listed_pages(int32_t block_size) { return block_size / 128 + 16; }

// The folds of packet pieces a block holds, at most, when they are taken
// (read_ahead_start's folding): one for every 64 bytes on average. Pages past
// them come without folds, and their consumer reads their bytes itself.
constexpr int32_t read_ahead_listed_folds(int32_t block_size) { return block_size / 64 + 256; }

// One block's room. The reader fills it again only once the scan has given
// it back as many times as it has been filled.
struct read_ahead_slot {
  alignas(64) std::atomic<uint32_t> filled{0};
  alignas(64) std::atomic<uint32_t> returned{0};
  alignas(64) heap_block<unsigned char> bytes;  // read_ahead_headroom, then the block
  heap_block<verified_page> pages;
  heap_block<uint32_t> folds;  // with a folding: the listed pages' pieces' folds
  int32_t size = 0;            // bytes of the block read: short only at the end or at an error
  int32_t read_error = 0;      // errno of the read that failed, 0 if none
  int32_t page_count = 0;
};

struct read_ahead {
  int descriptor = -1;
  int64_t start = 0;  // the descriptor's offset when the scan began: input offset 0
  int32_t block_size = 0;
  int32_t readers = 0;
  const piece_folding* folding = nullptr;  // not owned; null: no folds taken
  // Set to 1 once the scan meets a stream that wants the folds
  // (stream_record::wants_piece_folds); only blocks read after it have them.
  std::atomic<uint32_t> folds_wanted{0};
  std::unique_ptr<read_ahead_slot[]> slots;
  std::vector<std::thread> threads;
  std::atomic<uint32_t> stop{0};
  int64_t next_block = 0;  // the scan's: the block it takes next
};

// Stops the readers and waits for them to end (read_ahead_stop).
struct read_ahead_stopper {
  void operator()(read_ahead* ahead) const;
};
using read_ahead_handle = std::unique_ptr<read_ahead, read_ahead_stopper>;

// Starts readers threads reading the regular file open on fd, from its
// current offset on, in blocks of block_size bytes (a whole number of the
// scan's chunks). Returns null, having started nothing, when fd is not a
// regular file of at least min_size bytes, when readers is below 1, or when
// memory or threads are short: the file is then read in turn. With a folding,
// the readers also take its fold of each packet piece of the pages they
// list (page_find_verified), once folds_wanted is set (at once with
// folds_at_once); the folding must outlive the readers.
read_ahead_handle read_ahead_start(int fd, int32_t readers, int32_t block_size, int64_t min_size,
                                   const piece_folding* folding = nullptr,
                                   int32_t folds_at_once = 0);

// The next block in order, once it has been read: its bytes at
// slot->bytes + read_ahead_headroom. A block shorter than block_size is the
// last (at the end of the file, or at slot->read_error); nothing may be
// asked after it.
read_ahead_slot* read_ahead_next(read_ahead* ahead);

// Gives a block's slot back to its reader, which may then overwrite it.
void read_ahead_give_back(read_ahead_slot* slot);

}  // namespace korrin

#endif  // KORRIN_SCAN_READ_AHEAD_H_
