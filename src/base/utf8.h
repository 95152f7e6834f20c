// UTF-8 as RFC 3629 defines it: no overlong forms, no surrogates (U+D800 to
// U+DFFF), nothing above U+10FFFF. One primitive reads the sequence at a
// position and, where it is not well formed, says why and how many bytes a
// decoder would replace with one U+FFFD; the checks of whole texts stand on
// it.
//
// Lead byte   announces   well formed when the bytes after it are
//   00-7F         1         (none)
//   80-BF         -         never: a continuation byte cannot lead
//   C0-C1         2         never: overlong
//   C2-DF         2         80-BF
//   E0            3         A0-BF, 80-BF
//   E1-EC         3         80-BF, 80-BF
//   ED            3         80-9F, 80-BF   (above 9F: a surrogate)
//   EE-EF         3         80-BF, 80-BF
//   F0            4         90-BF, 80-BF, 80-BF
//   F1-F3         4         80-BF, 80-BF, 80-BF
//   F4            4         80-8F, 80-BF, 80-BF   (above 8F: past U+10FFFF)
//   F5-F7         4         never: past U+10FFFF
//   F8-FB         5         never (a form of the first definition of UTF-8)
//   FC-FD         6         never (likewise)
//   FE-FF         -         never: no length at all
#ifndef KORRIN_BASE_UTF8_H_
#define KORRIN_BASE_UTF8_H_

#include <cstdint>

namespace korrin {

// Why the bytes at a position are not one well-formed sequence
// (utf8_sequence::fault).
inline constexpr int32_t utf8_well_formed = 0;
// The byte cannot lead a sequence of any length: 80 to BF, FE, FF.
inline constexpr int32_t utf8_bad_lead = 1;
// The lead byte announces more bytes than are left, whatever the bytes that
// are there. The five- and six-byte forms count, so that a cut one is
// reported as cut rather than as a bad lead.
inline constexpr int32_t utf8_cut_short = 2;
// The bytes the lead announces are there but are not a well-formed sequence.
inline constexpr int32_t utf8_ill_formed = 3;

// What stands at one position of a text read as UTF-8.
struct utf8_sequence {
  // The well-formed sequence's length, 1 to 4; for any fault, the length of
  // the maximal ill-formed subpart, 1 to 3: the longest run from the
  // position that begins some well-formed sequence, or the lead byte alone
  // where none does. A decoder replaces it with one U+FFFD and goes on after
  // it.
  int32_t size = 0;
  int32_t fault = utf8_well_formed;
};

// The sequence at at, where size bytes (at least 1) are left. Reads at most
// min(size, 4) bytes.
inline utf8_sequence utf8_sequence_at(const unsigned char* at, int64_t size) {
  const unsigned char lead = at[0];
  if (lead < 0x80) return {1, utf8_well_formed};
  if (lead < 0xC0 || lead >= 0xFE) return {1, utf8_bad_lead};
  // The length the lead announces, and the range its second byte must lie
  // in; the range is empty for a lead that begins no well-formed sequence.
  int32_t announced = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead < 0xE0) {
    announced = 2;
    if (lead < 0xC2) high = 0;
  } else if (lead < 0xF0) {
    announced = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead < 0xF8) {
    announced = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
    if (lead > 0xF4) high = 0;
  } else {
    announced = lead < 0xFC ? 5 : 6;
    high = 0;
  }
  const int32_t present = size < announced ? static_cast<int32_t>(size) : announced;
  int32_t good = 1;  // the bytes that still begin a well-formed sequence
  if (present > 1 && at[1] >= low && at[1] <= high) {
    good = 2;
    while (good < present && at[good] >= 0x80 && at[good] <= 0xBF) ++good;
  }
  if (announced > size) return {good, utf8_cut_short};
  if (good < announced) return {good, utf8_ill_formed};
  return {announced, utf8_well_formed};
}

// Where the first sequence of at[0, size) that is not well formed begins,
// or size when every one is (size 0 included; at may then be null). When
// one is found and fault is not null, *fault tells what stands there. Runs
// of bytes below 0x80 are passed over eight at a time.
int64_t utf8_find_fault(const unsigned char* at, int64_t size, utf8_sequence* fault);

// Whether at[0, size) is well-formed UTF-8 throughout.
bool utf8_valid(const unsigned char* at, int64_t size);

}  // namespace korrin

#endif  // KORRIN_BASE_UTF8_H_
