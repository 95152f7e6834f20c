// The repair of a page whose checksum fails because one bit of it is
// flipped: the flips that would make the bytes a page whose stored checksum
// holds, found from the checksum's syndrome.
//
// The page checksum is linear over GF(2): flipping bit b of byte i of a page
// of L bytes changes the computed value by x^((L-1-i)*8+b+32) mod P, whatever
// the other bytes hold. So for every flip that keeps the page's length, the
// syndrome (stored value XOR computed value) must equal that bit's
// contribution, which is stepped through the page a byte (a multiplication
// by x^8) at a time; a flip of the checksum field itself changes the stored value
// instead, by a syndrome of a single bit. Flips of the segment count or of a
// lacing value change the page's extent, and each is tried on its own.
//
// x has order 2^32 - 1 modulo P, so no two bits of a page contribute the
// same value, nor does any bit contribute a value of a single bit: a page
// with one flipped bit is always found, and found alone among the flips that
// keep its length. Two flips that keep the length are never taken for one
// on a page of up to 11,450 bytes (the polynomial's distance is 4 up to
// 91,607 bits). Beyond
// that, and for any other damage, a page is taken for one with a single flip
// when its syndrome happens to equal one of its 8 x L bit contributions: for
// a random error pattern, odds of about 8 x L / 2^32, 1 in 131,072 for a page
// of 4 KiB and 1 in 8,192 for one of 64 KiB. The caller holds a correction
// to every other check a page must pass before it takes it.
#ifndef KORRIN_FIX_BIT_REPAIR_H_
#define KORRIN_FIX_BIT_REPAIR_H_

#include <cstdint>

namespace korrin {

// What find_bit_repair found.
struct bit_repair {
  // 0: no single flip makes the bytes a page whose checksum holds; 1:
  // exactly one does, the one below; 2: more than one does (the flip is
  // ambiguous and none may be taken).
  int32_t candidates = 0;
  // The bytes already form a page whose checksum holds (candidates is 0).
  int32_t intact = 0;
  // Where the one flip is: its byte, counted from the capture pattern, and
  // the bit within it (0 the least significant, mask 1 << bit); -1 unless
  // candidates is 1.
  int32_t byte_offset = -1;
  int32_t bit = -1;
  // The length (header and body) of the page once the bit is corrected; 0
  // unless candidates is 1.
  int32_t page_size = 0;
};

// Finds the single-bit flips that turn span[0, span_size) into a page
// whose stored checksum holds: bytes 0 to 3 "OggS", version 0, and a
// header, lacing and body that lie within the span. The span starts at a
// capture pattern, or at four bytes one bit from one (capture_pattern_flip):
// then the only flip that can make a page is that bit. It should reach to
// the next page found after it, or as far as the longest page
// (page_max_size, 65,307 bytes) can reach; bytes past the page are never
// read as the page's. Reads the bytes only, allocates nothing; a null span or
// one shorter than a page header gives candidates 0.
//
// Cost: for the flips that keep the length, one step of the checksum
// table (a multiplication by x^8) per byte of the page and a look at 8
// targets, the syndrome divided by x^b; for the at most 8 x 256 flips of the
// segment count and the lacing values, which give at most 24 page lengths,
// the checksums of the span's prefixes of those lengths, taken in one pass
// in order of length, and a few steps per lacing value. So the span is read
// about twice, whatever the page, and no checksum is computed per flip.
bit_repair find_bit_repair(const unsigned char* span, int32_t span_size);

// Whether the four bytes at four are one bit from "OggS": the bit's index
// within them (byte * 8 + bit, 0 to 31), or -1 when they are "OggS" or
// differ from it in more than one bit. A null pointer gives -1.
int32_t capture_pattern_flip(const unsigned char* four);

// The contribution of bit b of byte i of an n-byte page to its checksum,
// x^((n-1-i)*8+b+32) mod P, for 0 <= i < n and 0 <= b < 8; 0 otherwise.
uint32_t page_bit_syndrome(int64_t n, int64_t i, int32_t b);

}  // namespace korrin

#endif  // KORRIN_FIX_BIT_REPAIR_H_
