#include "korrin_check/input_digest.h"

#include <nettle/sha2.h>
#include <unistd.h>

#include <cerrno>
#include <memory>

#include "base/hex_digits.h"

namespace korrin {

int32_t sha256_of_file(int fd, std::string* hex) {
  hex->clear();
  // Blocks of 1 MiB: few system calls, and the block stays in the cache
  // while it is hashed.
  constexpr size_t block_size = size_t{1} << 20;
  const std::unique_ptr<unsigned char[]> block(new (std::nothrow) unsigned char[block_size]);
  if (block == nullptr) return ENOMEM;
  sha256_ctx context;
  sha256_init(&context);
  off_t at = 0;
  for (;;) {
    const ssize_t got = pread(fd, block.get(), block_size, at);
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno != 0 ? errno : EIO;
    }
    if (got == 0) break;
    sha256_update(&context, static_cast<size_t>(got), block.get());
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
