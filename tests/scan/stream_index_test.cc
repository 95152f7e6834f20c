// The serial index and the ended streams behind the stream registry: what
// they find, what they keep, and how little each ended stream costs.
#include "scan/stream_index.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdint>
#include <memory>

#include "scan/stream_registry.h"
#include "support/page_builder.h"
#include "support/sanitizers.h"

namespace korrin::testing {
namespace {

// Distinct serials over the whole 32-bit range (an odd multiplier is a
// bijection).
uint32_t serial_of(uint32_t i) { return (i + 1) * 2654435761u; }

TEST(SerialIndex, FindsWhatWasAddedAndNothingElse) {
  serial_index index;
  EXPECT_EQ(serial_index_find(index, 7), index_value_empty);
  const uint32_t n = 50000;
  for (uint32_t i = 0; i < n; ++i) {
    ASSERT_EQ(serial_index_reserve(&index, serial_of(i)), 0);
    serial_index_add(&index, serial_of(i), i);
  }
  EXPECT_EQ(index.count, n);
  for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(serial_index_find(index, serial_of(i)), i);
  for (uint32_t i = n; i < 2 * n; ++i)
    ASSERT_EQ(serial_index_find(index, serial_of(i)), index_value_empty);
  // Serials that differ only in their top or their bottom bits.
  for (const uint32_t serial : {0u, 1u, 0x80000000u, 0xFFFFFFFFu, 0x7FFFFFFFu}) {
    ASSERT_EQ(serial_index_find(index, serial), index_value_empty);
    ASSERT_EQ(serial_index_reserve(&index, serial), 0);
    serial_index_add(&index, serial, 0x7FFFFFFEu);
    EXPECT_EQ(serial_index_find(index, serial), 0x7FFFFFFEu);
  }
  serial_index_assign(&index, serial_of(3), 0x80000003u);
  EXPECT_EQ(serial_index_find(index, serial_of(3)), 0x80000003u);
  EXPECT_EQ(serial_index_find(index, serial_of(4)), 4u);
}

TEST(EndedStreams, KeepEachStreamsNumberingAndFlags) {
  ended_streams store;
  const ended_stream kept[] = {
      {0, 0, 0}, {1, 1, 0}, {-1, 0, 1}, {INT32_MIN, 1, 1}, {INT32_MAX, 0, 0},
  };
  // Numbers in the first block, at the edges of blocks, and far on.
  const int32_t numbers[] = {1, 4096, 4097, 8192, 100001};
  for (int32_t i = 0; i < 5; ++i) {
    ASSERT_EQ(ended_streams_reserve(&store, numbers[i]), 0);
    ended_streams_put(&store, numbers[i], kept[i]);
  }
  for (int32_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(numbers[i]);
    const ended_stream got = ended_streams_get(store, numbers[i]);
    EXPECT_EQ(got.next_sequence, kept[i].next_sequence);
    EXPECT_EQ(got.sequence_lost, kept[i].sequence_lost);
    EXPECT_EQ(got.fault_reported, kept[i].fault_reported);
  }
}

// Every serial and ended stream together, at every size from 100,000 to
// 1,000,000 streams (so every part of the index is seen just after it
// doubled): under 32 bytes each.
TEST(EndedStreams, EachCostsUnder32Bytes) {
  serial_index index;
  ended_streams store;
  double worst = 0;
  for (uint32_t i = 0; i < 1000000; ++i) {
    const auto number = static_cast<int32_t>(i + 1);
    ASSERT_EQ(serial_index_reserve(&index, serial_of(i)), 0);
    ASSERT_EQ(ended_streams_reserve(&store, number), 0);
    serial_index_add(&index, serial_of(i), 0x80000000u | i);
    ended_streams_put(&store, number, ended_stream{number, 0, 0});
    if (number >= 100000 && number % 1000 == 0) {
      const double each =
          static_cast<double>(serial_index_bytes(index) + ended_streams_bytes(store)) / number;
      worst = std::max(worst, each);
    }
  }
  EXPECT_LT(worst, 32.0);
  EXPECT_EQ(ended_streams_get(store, 777777).next_sequence, 777777);
}

// The heap in use, where the C library can say.
size_t heap_in_use() {
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

#if defined(KORRIN_TEST_SANITIZED)
constexpr bool heap_measured = false;
#else
constexpr bool heap_measured = true;
#endif

// A chain of 200,000 links, each a stream of one page that begins and ends
// it, handed to the registry as the scan does: what the registry holds on
// the heap grows by under 32 bytes a link (a whole stream record each
// would be hundreds), and one record serves every link in turn.
TEST(StreamRegistry, EndedStreamsCostUnder32BytesEach) {
  const uint32_t links = 200000;
  std::vector<bytes> pages;
  pages.reserve(1000);
  std::unique_ptr<stream_registry> registry = registry_create(nullptr);
  ASSERT_NE(registry, nullptr);
  const size_t before = heap_in_use();
  for (uint32_t i = 0; i < links; ++i) {
    // Pages are built a thousand at a time, so that they do not count.
    if (i % 1000 == 0) {
      pages.clear();
      for (uint32_t k = 0; k < 1000; ++k) {
        pages.push_back(build_page({.serial = serial_of(i + k),
                                    .flags = first_page_flag | last_page_flag,
                                    .packets = {text("\177FLAC")}}));
      }
    }
    stream_record* record = find_or_add_stream(registry.get(), view_of(pages[i % 1000]));
    ASSERT_NE(record, nullptr);
    ASSERT_EQ(record->stream_number, static_cast<int32_t>(i + 1));
    finish_stream(record);
  }
  const size_t after = heap_in_use();
  // What the registry says it holds, and where the C library can say it,
  // what the heap grew by.
  EXPECT_LT(static_cast<double>(registry_index_bytes(*registry)) / links, 32.0);
  EXPECT_LE(registry->records.size(), 1u);
  if (heap_measured) {
    const double each = static_cast<double>(after > before ? after - before : 0) / links;
    EXPECT_LT(each, 32.0);
  }
  registry_destroy(registry.get());
}

}  // namespace
}  // namespace korrin::testing
