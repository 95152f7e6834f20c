// Heap blocks that end exactly where the data under test ends, for the tests
// of the checksum forms.
#ifndef KORRIN_TESTS_SUPPORT_EXACT_BLOCK_H_
#define KORRIN_TESTS_SUPPORT_EXACT_BLOCK_H_

#include <cstddef>
#include <memory>

namespace korrin::testing {

struct free_block {
  void operator()(unsigned char* p) const;
};

// A heap block of exactly alignment + size bytes whose start is 64-byte
// aligned, so the data at alignment ends where the block ends and
// AddressSanitizer sees a read one byte too far; null when none is left.
std::unique_ptr<unsigned char, free_block> exact_block(size_t alignment, size_t size);

}  // namespace korrin::testing

#endif  // KORRIN_TESTS_SUPPORT_EXACT_BLOCK_H_
