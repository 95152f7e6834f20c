/*
 * Hashes a byte range with nettle in bounded steps, then writes the digest out as hex text.
 */
#include "rules/sha256.h"

#include <nettle/sha2.h>

#include "base/hex_digits.h"

namespace korrin {

std::string sha256_hex(const unsigned char* at, int64_t size) {
  sha256_ctx context;
  sha256_init(&context);
  // nettle takes a size_t length; feed in steps so any int64_t size works.
  constexpr int64_t step = int64_t{1} << 30;
  for (int64_t done = 0; at != nullptr && done < size; done += step) {
    // The last step takes what is left: 2.5 GiB goes in as 1, 1 and 0.5 GiB.
    const int64_t n = size - done < step ? size - done : step;
    sha256_update(&context, static_cast<size_t>(n), at + done);
  }
  unsigned char digest[SHA256_DIGEST_SIZE];
  sha256_digest(&context, SHA256_DIGEST_SIZE, digest);
  std::string out;
  out.reserve(2 * SHA256_DIGEST_SIZE);
  for (unsigned char b : digest) {
    // High nibble first, so 0xA5 becomes "a5".
    out.push_back(lower_hex_digit(b >> 4));
    out.push_back(lower_hex_digit(b));
  }
  return out;
}

}  // namespace korrin
