// The page sequence rule shared by the scan and the packet assembler, at the
// boundaries of 32-bit signed and unsigned counting.
#include "ogg/page_sequence.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>

namespace korrin {
namespace {

TEST(PageSequence, BreaksAndWrapsAtEveryBoundary) {
  constexpr int32_t max = INT32_MAX;
  constexpr int32_t min = INT32_MIN;
  const struct {
    const char* name;
    int32_t expected;
    int32_t sequence;
    int32_t broke;
    int32_t next;
  } cases[] = {
      {"first of a stream", 0, 0, 0, 1},
      {"a page lost", 1, 2, 1, 3},
      {"going back", 5, 3, 1, 4},
      {"the same number again", 5, 4, 1, 5},
      {"2^31 - 1 is followed by 2^31", max, max, 0, min},
      {"2^31 follows on", min, min, 0, min + 1},
      {"2^31 where 2^31 - 1 is expected", max, min, 1, min + 1},
      {"2^32 - 2 is followed by 2^32 - 1", -2, -2, 0, -1},
      {"2^32 - 1 is followed by 0", -1, -1, 0, 0},
      {"0 after 2^32 - 2: 2^32 - 1 was lost", -1, 0, 1, 1},
      {"2^32 - 1 where 0 is expected", 0, -1, 1, 0},
      {"a jump to 2^32 - 2", 3, -2, 1, -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int32_t expected = c.expected;
    EXPECT_EQ(page_sequence_breaks(&expected, c.sequence), c.broke);
    EXPECT_EQ(expected, c.next);
  }
}

// A stream goes on from the page that broke its sequence: only the first
// of a run of pages numbered on from a jump breaks it.
TEST(PageSequence, GoesOnFromTheBreak) {
  const int32_t sequences[] = {0, 1, 2, 57, 58, 59, -2, -1, 0, 1, 1};
  const int32_t broke[] = {0, 0, 0, 1, 0, 0, 1, 0, 0, 0, 1};
  int32_t expected = 0;
  for (size_t i = 0; i < std::size(sequences); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(page_sequence_breaks(&expected, sequences[i]), broke[i]);
  }
  EXPECT_EQ(expected, 2);
}

}  // namespace
}  // namespace korrin
