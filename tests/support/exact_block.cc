/*
 * Pairs posix_memalign with free, which must release such a block; a failed allocation comes back
 * as a null pointer.
 */
#include "support/exact_block.h"

#include <stdlib.h>

namespace korrin::testing {

void free_block::operator()(unsigned char* p) const { free(p); }

std::unique_ptr<unsigned char, free_block> exact_block(size_t alignment, size_t size) {
  void* p = nullptr;
  if (posix_memalign(&p, 64, alignment + size) != 0) return nullptr;
  return std::unique_ptr<unsigned char, free_block>(static_cast<unsigned char*>(p));
}

}  // namespace korrin::testing
