// The page sequence rule of one logical stream: each page carries the
// number after its predecessor's, counted in 32 bits, so 2^32 - 1 is
// followed by 0. The scan warns about a page that breaks it and the packet
// assembler opens a hole there; both follow it here.
#ifndef KORRIN_OGG_PAGE_SEQUENCE_H_
#define KORRIN_OGG_PAGE_SEQUENCE_H_

#include <cstdint>

#include "base/wrapping.h"

namespace korrin {

// Whether a page numbered sequence breaks its stream's sequence, *expected
// being the number the stream's next page should carry (signed, as stored:
// 2^32 - 1 is -1). Either way *expected becomes the number after sequence:
// a stream goes on from the page that broke its sequence. Returns 1 when
// it broke, 0 when it followed on.
inline int32_t page_sequence_breaks(int32_t* expected, int32_t sequence) {
  const int32_t broke = sequence != *expected ? 1 : 0;
  *expected = wrapping_add(sequence, 1);
  return broke;
}

}  // namespace korrin

#endif  // KORRIN_OGG_PAGE_SEQUENCE_H_
