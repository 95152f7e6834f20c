// Heap blocks grown with realloc and owned by a unique_ptr, for the buffers
// whose growth is the one place the container layer can run out of memory.
#ifndef KORRIN_BASE_HEAP_BLOCK_H_
#define KORRIN_BASE_HEAP_BLOCK_H_

#include <cstddef>
#include <cstdlib>
#include <memory>

namespace korrin {

struct free_deleter {
  void operator()(void* block) const { std::free(block); }
};

template <typename T>
using heap_block = std::unique_ptr<T[], free_deleter>;

// Resizes (or first allocates) the block to count elements, keeping its
// contents. Returns false, leaving the block as it was, when memory ran out.
template <typename T>
bool resize_block(heap_block<T>& block, size_t count) {
  void* grown = std::realloc(block.get(), count * sizeof(T));
  if (grown == nullptr) return false;
  (void)block.release();
  block.reset(static_cast<T*>(grown));
  return true;
}

}  // namespace korrin

#endif  // KORRIN_BASE_HEAP_BLOCK_H_
