// The SHA-256 of an input's bytes, for keys that name a file by what it
// holds rather than by its path (SARIF's fingerprints).
#ifndef KORRIN_KORRIN_CHECK_INPUT_DIGEST_H_
#define KORRIN_KORRIN_CHECK_INPUT_DIGEST_H_

#include <cstdint>
#include <string>

namespace korrin {

// Reads the file open on fd from offset 0 to its end with pread(2) (the
// descriptor's offset is left where it was) and sets *hex to the SHA-256 of
// its bytes, 64 lower-case hex digits. Returns 0, or the errno of the read
// that failed, with *hex cleared. A read cut short by a signal is taken up
// again. Nothing is allocated but *hex's digits, after the file is read:
// std::bad_alloc is thrown then, never a missing digest for a shortage.
int32_t sha256_of_file(int fd, std::string* hex);

}  // namespace korrin

#endif  // KORRIN_KORRIN_CHECK_INPUT_DIGEST_H_
