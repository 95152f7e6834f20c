// The fuzz input as a stream for the scan, for the fuzzers that scan it
// with scan_stream.
#ifndef KORRIN_FUZZ_MEMORY_INPUT_H_
#define KORRIN_FUZZ_MEMORY_INPUT_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

namespace korrin::fuzzing {

// The size bytes at data, opened for reading, or null. fmemopen wants a
// writable buffer (and a non-null one even for an empty input), so the
// stream reads *copy, a copy of exactly the input's size, which must
// outlive it.
inline std::FILE* open_input_copy(const uint8_t* data, size_t size,
                                  std::unique_ptr<unsigned char[]>* copy) {
  copy->reset(new unsigned char[size > 0 ? size : 1]);
  if (size > 0) std::memcpy(copy->get(), data, size);
  return fmemopen(copy->get(), size, "rb");
}

}  // namespace korrin::fuzzing

#endif  // KORRIN_FUZZ_MEMORY_INPUT_H_
