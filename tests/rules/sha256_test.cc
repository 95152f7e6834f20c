/*
 * Checks sha256_hex, which takes a pointer and a length and gives lower-case hex, against known
 * digests.
 */
#include "rules/sha256.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korrin {
namespace {

TEST(Sha256Hex, KnownAnswers) {
  // FIPS 180-2 examples and the empty input.
  const std::string abc = "abc";
  EXPECT_EQ(sha256_hex(reinterpret_cast<const unsigned char*>(abc.data()), 3),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // These 56 bytes fill one 64-byte block too far for the 9 bytes that padding needs at least, so
  // a second block is hashed.
  const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  EXPECT_EQ(sha256_hex(reinterpret_cast<const unsigned char*>(two_blocks.data()),
                       static_cast<int64_t>(two_blocks.size())),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // A null pointer is allowed when the length is 0.
  EXPECT_EQ(sha256_hex(nullptr, 0),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  const std::vector<unsigned char> ten(10, 0xAB);
  EXPECT_EQ(sha256_hex(ten.data(), 10),
            "b654aa13c719e8c9c097588cfafba8fd40b35bd1189ab2ae3a291f872f0db87b");
}

}  // namespace
}  // namespace korrin
