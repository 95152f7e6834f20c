// Reading a whole block from a file descriptor: read(2) and pread(2) may
// return fewer bytes than asked for (a pipe, a signal, a large request), so
// the read is asked again until the block is full, the input ends or a read
// fails.
#ifndef KORRIN_BASE_READ_FULL_H_
#define KORRIN_BASE_READ_FULL_H_

#include <cstdint>

namespace korrin {

// read_full's offset for reading from the descriptor's own position, with
// read(2): pipes and terminals too, and the position moves on.
inline constexpr int64_t read_at_position = -1;

// Reads up to size bytes into at: from the descriptor's position when offset
// is read_at_position, otherwise from offset with pread(2), which leaves
// the position as it was. A read interrupted by a signal (EINTR) is asked
// again. Returns the bytes read: size, or fewer only at the end of the
// input or at a read error. *error is then the error's errno (EIO when the
// system gave none), and 0 when the input ended or the block was filled.
int64_t read_full(int descriptor, unsigned char* at, int64_t size, int64_t offset, int32_t* error);

}  // namespace korrin

#endif  // KORRIN_BASE_READ_FULL_H_
