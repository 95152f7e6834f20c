// The search for a page's one flipped bit: every bit of built pages flipped
// in turn is found and corrected back to the page's own bytes; two flips are
// counted when they pass for one; the checksum the search relies on is held
// to a polynomial long division written here.
#include "fix/bit_repair.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "ogg/page_sync.h"
#include "support/page_builder.h"

namespace korrin {
namespace {

using namespace korrin::testing;

// The page checksum as the remainder of the message, followed by 32 zero
// bits, divided by x^32 + 0x04C11DB7: the bits shift into a 33-bit window
// and the divisor is taken away each time the window's top bit is set.
// Bytes from zero_from to zero_from + 3 are read as zero.
uint32_t division_checksum(const unsigned char* data, size_t size, size_t zero_from = SIZE_MAX) {
  uint64_t window = 0;
  auto shift_in = [&window](unsigned bit) {
    window = (window << 1) | bit;
    if ((window >> 32) & 1) window ^= 0x104C11DB7ull;
  };
  for (size_t i = 0; i < size; ++i) {
    const unsigned byte = (i >= zero_from && i - zero_from < 4) ? 0u : data[i];
    for (int bit = 7; bit >= 0; --bit) shift_in((byte >> bit) & 1u);
  }
  for (int i = 0; i < 32; ++i) shift_in(0);
  return static_cast<uint32_t>(window);
}

// Whether the bytes' page (of the length its header gives) has a checksum
// that holds, by the division above.
bool checksum_holds(const bytes& page) {
  if (page.size() < 27) return false;
  const uint32_t stored = page[22] | (uint32_t{page[23]} << 8) | (uint32_t{page[24]} << 16) |
                          (uint32_t{page[25]} << 24);
  return division_checksum(page.data(), page.size(), 22) == stored;
}

// A page of the given lacing and a body of pseudo-random bytes.
bytes page_with(const std::vector<unsigned char>& lacing, uint32_t seed) {
  size_t body_size = 0;
  for (unsigned char v : lacing) body_size += v;
  std::mt19937 random(seed);
  bytes body(body_size);
  for (unsigned char& b : body) b = static_cast<unsigned char>(random());
  page_layout layout;
  layout.serial = 0x1234567u ^ seed;
  layout.sequence = 7;
  layout.granule = 48000 + seed;
  if (lacing.empty()) {
    // An empty page: no segments, no body.
    layout.packets = {};
    return build_page(layout);
  }
  layout.raw_lacing = lacing;
  layout.raw_body = body;
  return build_page(layout);
}

struct sample_page {
  const char* name;
  bytes page;
};

// Pages with headers of 27 to 27 + 255 bytes and bodies of 0 to 65,025.
std::vector<sample_page> sample_pages() {
  std::vector<sample_page> pages;
  pages.push_back({"no segments", page_with({}, 1)});
  pages.push_back({"one empty segment", page_with({0}, 2)});
  pages.push_back({"a few packets", page_with({40, 255, 17, 0, 3}, 3)});
  pages.push_back({"255 segments of 1", page_with(std::vector<unsigned char>(255, 1), 4)});
  std::vector<unsigned char> mixed(200, 7);
  mixed[10] = 255;
  mixed[199] = 200;
  pages.push_back({"200 segments of mixed sizes", page_with(mixed, 5)});
  pages.push_back({"the longest page", page_with(std::vector<unsigned char>(255, 255), 6)});
  return pages;
}

// The bytes the caller hands over: the page and what follows it in the
// file, here the next page, so that flips that lengthen the page find bytes
// to read.
bytes span_of(const bytes& page) { return concat({page, page_with({90, 12}, 99)}); }

TEST(BitRepair, BuiltPagesHoldByTheDivision) {
  for (const sample_page& sample : sample_pages()) {
    SCOPED_TRACE(sample.name);
    EXPECT_TRUE(checksum_holds(sample.page));
    const bytes span = span_of(sample.page);
    const bit_repair found = find_bit_repair(span.data(), static_cast<int32_t>(span.size()));
    EXPECT_EQ(found.intact, 1);
    EXPECT_EQ(found.candidates, 0);
  }
}

// Every bit of every sample page (the longest page's header whole, and its
// body at a stride), flipped alone, is found alone and corrected back.
TEST(BitRepair, EveryFlippedBitIsFoundAndCorrected) {
  for (const sample_page& sample : sample_pages()) {
    SCOPED_TRACE(sample.name);
    const bytes& page = sample.page;
    const size_t header = 27 + page[26];
    const size_t stride = page.size() > 8192 ? 509 : 1;
    int tried = 0;
    for (size_t at = 0; at < page.size();
         at += (at < header || at + 64 >= page.size()) ? 1 : stride) {
      for (int bit = 0; bit < 8; ++bit) {
        bytes span = span_of(page);
        span[at] ^= static_cast<unsigned char>(1u << bit);
        const bit_repair found = find_bit_repair(span.data(), static_cast<int32_t>(span.size()));
        ++tried;
        if (found.candidates != 1 || found.byte_offset != static_cast<int32_t>(at) ||
            found.bit != bit) {
          ADD_FAILURE() << "byte " << at << " bit " << bit << ": " << found.candidates
                        << " candidate(s), first at byte " << found.byte_offset << " bit "
                        << found.bit;
          continue;
        }
        EXPECT_EQ(found.page_size, static_cast<int32_t>(page.size()));
        span[found.byte_offset] ^= static_cast<unsigned char>(1u << found.bit);
        EXPECT_EQ(bytes(span.begin(), span.begin() + found.page_size), page)
            << "byte " << at << " bit " << bit;
      }
    }
    EXPECT_GE(tried, 8 * static_cast<int>(header));
  }
}

// The stored checksum's own 32 bits, the span cut right after the page.
TEST(BitRepair, ChecksumFieldFlips) {
  for (const sample_page& sample : sample_pages()) {
    SCOPED_TRACE(sample.name);
    for (int k = 0; k < 32; ++k) {
      bytes span = sample.page;
      span[22 + k / 8] ^= static_cast<unsigned char>(1u << (k % 8));
      EXPECT_FALSE(checksum_holds(span));
      const bit_repair found = find_bit_repair(span.data(), static_cast<int32_t>(span.size()));
      EXPECT_EQ(found.candidates, 1) << k;
      EXPECT_EQ(found.byte_offset, 22 + k / 8) << k;
      EXPECT_EQ(found.bit, k % 8) << k;
      EXPECT_EQ(found.page_size, static_cast<int32_t>(sample.page.size())) << k;
    }
  }
}

// Two flips: never corrected on a page short enough for the polynomial's
// distance of 4 when the flips keep its length; elsewhere the misreads are
// counted. A random error pattern passes for a single flip of an N-byte page
// with odds of about 8N / 2^32: 1 in 131,072 at 4 KiB, 1 in 8,192 at 64 KiB,
// so a few hundred trials should see none. Counted with these seeds: 0
// misreads in 600 trials at each size.
TEST(BitRepair, TwoFlipsAreRarelyTakenForOne) {
  struct size_case {
    const char* name;
    std::vector<unsigned char> lacing;
    bool distance_four;  // the page is at most 11,450 bytes long
  };
  const size_case cases[] = {
      {"100 bytes", std::vector<unsigned char>(1, 73), true},
      {"4 KiB", std::vector<unsigned char>(16, 250), true},
      {"11 KiB", std::vector<unsigned char>(44, 255), true},
      {"64 KiB", std::vector<unsigned char>(255, 255), false},
  };
  std::mt19937 random(20261225);
  for (const size_case& c : cases) {
    SCOPED_TRACE(c.name);
    int misread = 0;
    int unrepaired = 0;
    const int trials = 600;
    for (int trial = 0; trial < trials; ++trial) {
      const bytes page = page_with(c.lacing, static_cast<uint32_t>(trial));
      const size_t bits = page.size() * 8;
      const size_t first = random() % bits;
      size_t second = random() % bits;
      if (second == first) second = (second + 1) % bits;
      bytes span = span_of(page);
      span[first / 8] ^= static_cast<unsigned char>(1u << (first % 8));
      span[second / 8] ^= static_cast<unsigned char>(1u << (second % 8));
      const bit_repair found = find_bit_repair(span.data(), static_cast<int32_t>(span.size()));
      if (found.candidates != 1) {
        ++unrepaired;
        continue;
      }
      // A unique correction here is a wrong one: the bytes it gives must
      // still be a page whose checksum holds, and not the page itself.
      ++misread;
      span[found.byte_offset] ^= static_cast<unsigned char>(1u << found.bit);
      const bytes corrected(span.begin(), span.begin() + found.page_size);
      EXPECT_TRUE(checksum_holds(corrected));
      EXPECT_NE(corrected, page);
      const size_t header = 27 + page[26];
      const bool keeps_length = first / 8 >= header || first / 8 < 26;
      const bool other_keeps = second / 8 >= header || second / 8 < 26;
      if (c.distance_four && keeps_length && other_keeps)
        ADD_FAILURE() << "two flips within the distance taken for one: " << first << " " << second;
    }
    EXPECT_EQ(misread + unrepaired, trials);
    EXPECT_LE(misread, 2) << "misread " << misread << " of " << trials;
  }
}

// Every pair of flips of a short page, header and lacing included: none
// passes for a single flip.
TEST(BitRepair, NoPairOfFlipsOnAShortPagePassesForOne) {
  const bytes page = page_with({20, 0, 7}, 11);
  const size_t bits = page.size() * 8;
  bytes span = span_of(page);
  int taken = 0;
  for (size_t first = 0; first < bits; ++first) {
    for (size_t second = first + 1; second < bits; ++second) {
      span[first / 8] ^= static_cast<unsigned char>(1u << (first % 8));
      span[second / 8] ^= static_cast<unsigned char>(1u << (second % 8));
      const bit_repair found = find_bit_repair(span.data(), static_cast<int32_t>(span.size()));
      if (found.candidates == 1) {
        ++taken;
        ADD_FAILURE() << first << " and " << second << " taken for "
                      << found.byte_offset * 8 + found.bit;
      }
      span[first / 8] ^= static_cast<unsigned char>(1u << (first % 8));
      span[second / 8] ^= static_cast<unsigned char>(1u << (second % 8));
    }
    if (taken > 5) break;
  }
}

TEST(BitRepair, CapturePatternOneBitOff) {
  const unsigned char pattern[4] = {'O', 'g', 'g', 'S'};
  EXPECT_EQ(capture_pattern_flip(pattern), -1);
  EXPECT_EQ(capture_pattern_flip(nullptr), -1);
  for (int k = 0; k < 32; ++k) {
    unsigned char four[4] = {'O', 'g', 'g', 'S'};
    four[k / 8] ^= static_cast<unsigned char>(1u << (k % 8));
    EXPECT_EQ(capture_pattern_flip(four), k);
    four[(k + 9) % 32 / 8] ^= static_cast<unsigned char>(1u << ((k + 9) % 8));
    EXPECT_EQ(capture_pattern_flip(four), -1) << k;
  }
  // A span that starts one bit off "OggS" and holds another error besides:
  // the pattern's bit does not explain the checksum, nothing else may.
  bytes span = span_of(page_with({40, 2}, 8));
  span[1] ^= 0x10;
  span[40] ^= 0x01;
  EXPECT_EQ(find_bit_repair(span.data(), static_cast<int32_t>(span.size())).candidates, 0);
}

TEST(BitRepair, ShortOrBrokenSpans) {
  const bytes page = page_with({10}, 9);
  EXPECT_EQ(find_bit_repair(nullptr, 100).candidates, 0);
  EXPECT_EQ(find_bit_repair(page.data(), 26).candidates, 0);
  // The page cut short: its body is not in the span, and no flip makes it.
  bytes cut = page;
  cut[30] ^= 0x04;
  EXPECT_EQ(find_bit_repair(cut.data(), static_cast<int32_t>(cut.size()) - 1).candidates, 0);
  // Two bits off the capture pattern and version: no page starts here.
  bytes start = page;
  start[0] ^= 0x01;
  start[4] ^= 0x01;
  EXPECT_EQ(find_bit_repair(start.data(), static_cast<int32_t>(start.size())).candidates, 0);
}

// Each bit's contribution is the checksum of a message of that one bit,
// by the division; and x's order modulo the polynomial is 2^32 - 1 (it is
// not 1 at any of the largest proper divisors), which is why no two bits of
// a page contribute the same value.
TEST(BitRepair, BitSyndromesByTheDivision) {
  std::mt19937 random(7845);
  for (int trial = 0; trial < 40; ++trial) {
    const int64_t n = 1 + static_cast<int64_t>(random() % page_max_size);
    const int64_t i = static_cast<int64_t>(random() % static_cast<uint32_t>(n));
    const int32_t b = static_cast<int32_t>(random() % 8);
    bytes message(static_cast<size_t>(n), 0);
    message[static_cast<size_t>(i)] = static_cast<unsigned char>(1u << b);
    EXPECT_EQ(page_bit_syndrome(n, i, b), division_checksum(message.data(), message.size()))
        << n << " " << i << " " << b;
  }
  EXPECT_EQ(page_bit_syndrome(10, 10, 0), 0u);
  EXPECT_EQ(page_bit_syndrome(10, 0, 8), 0u);
  // x^e as the contribution of bit (e - 32) % 8 of the first byte of a page
  // of (e - 32) / 8 + 1 bytes.
  auto x_to = [](uint64_t e) {
    return page_bit_syndrome(static_cast<int64_t>((e - 32) / 8 + 1), 0,
                             static_cast<int32_t>((e - 32) % 8));
  };
  const uint64_t order = 0xFFFFFFFFull;
  EXPECT_EQ(x_to(order), 1u);
  for (uint64_t prime : {3ull, 5ull, 17ull, 257ull, 65537ull})
    EXPECT_NE(x_to(order / prime), 1u) << prime;
}

}  // namespace
}  // namespace korrin
