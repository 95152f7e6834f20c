#include "korrin_check/input_digest.h"

#include <nettle/sha2.h>
#include <unistd.h>

#include <cerrno>

#include "base/hex_digits.h"

namespace korrin {

int32_t sha256_of_file(int fd, std::string* hex) {
  hex->clear();
  // Blocks of 64 KiB on the stack: nothing to allocate, so a shortage of
  // memory can never make a digest silently missing (and a fingerprint or a
  // baseline key silently different), and the calls cost little beside the
  // hash.
  constexpr size_t block_size = size_t{64} << 10;
  unsigned char block[block_size];
  sha256_ctx context;
  sha256_init(&context);
  off_t at = 0;
  for (;;) {
    const ssize_t got = pread(fd, block, block_size, at);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno != 0 ? errno : EIO;
    }
    if (got == 0) break;
    sha256_update(&context, static_cast<size_t>(got), block);
    at += got;
  }
  unsigned char digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context, SHA256_DIGEST_SIZE, digest);
  hex->reserve(2 * SHA256_DIGEST_SIZE);
  for (unsigned char b : digest) {
    hex->push_back(lower_hex_digit(b >> 4));
    hex->push_back(lower_hex_digit(b));
  }
  return 0;
}

}  // namespace korrin
