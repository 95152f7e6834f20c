#include "ogg/packet_assembler.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <utility>
#include <vector>

#include "ogg/page_sync.h"
#include "support/page_builder.h"
#include "support/sanitizers.h"

namespace korrin {
namespace {

using testing::build_page;
using testing::bytes;
using testing::concat;
using testing::page_layout;
using testing::view_of;

// The page in a heap block of its own exact size, so that AddressSanitizer
// catches a read one byte past its end.
bytes exact_page(const page_layout& layout) {
  const bytes built = build_page(layout);
  return bytes(built.begin(), built.end());
}

// size bytes that differ from their neighbours, so a misplaced byte shows.
bytes pattern(size_t size, unsigned char seed) {
  bytes b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<unsigned char>(seed + i * 7 + i / 251);
  return b;
}

bytes slice(const bytes& b, size_t from, size_t to) {
  return bytes(b.begin() + from, b.begin() + to);
}

// One result of packet_assembler_next_packet other than 0.
struct outcome {
  int32_t result = 1;
  bytes content;
  int64_t granule = -1;
  int32_t starts_stream = 0;
  int32_t ends_stream = 0;
};

outcome packet(bytes content, int64_t granule = -1, int32_t starts = 0, int32_t ends = 0) {
  return {1, std::move(content), granule, starts, ends};
}
outcome hole() { return {-1, {}, -1, 0, 0}; }

// Takes out packets until none is waiting, checking that each result uses up
// the next packet number and that a hole leaves the view untouched. A packet
// must hold all its bytes, or at least its first min_held of them.
void expect_packets(packet_assembler* assembler, const std::vector<outcome>& expected,
                    int32_t min_held = packet_keep_all) {
  static const unsigned char sentinel = 0;
  const packet_view untouched = {&sentinel, -7, -7, -7, -7, -7, -7};
  for (size_t i = 0;; ++i) {
    SCOPED_TRACE(::testing::Message() << "result " << i);
    const int64_t number = assembler->packet_counter;
    packet_view view = untouched;
    int32_t result = packet_assembler_next_packet(assembler, &view);
    if (i == expected.size()) {
      EXPECT_EQ(result, 0) << "more results than expected";
      return;
    }
    const outcome& e = expected[i];
    ASSERT_EQ(result, e.result);
    if (result == -1) {
      EXPECT_EQ(view.content_at, untouched.content_at);
      EXPECT_EQ(view.content_size, untouched.content_size);
      EXPECT_EQ(view.starts_stream, untouched.starts_stream);
      EXPECT_EQ(view.ends_stream, untouched.ends_stream);
      EXPECT_EQ(view.granule, untouched.granule);
      EXPECT_EQ(view.packet_number, untouched.packet_number);
      EXPECT_EQ(view.content_held, untouched.content_held);
    } else {
      const int32_t size = static_cast<int32_t>(e.content.size());
      ASSERT_EQ(view.content_size, size);
      ASSERT_NE(view.content_at, nullptr);
      if (min_held == packet_keep_all) {
        ASSERT_EQ(view.content_held, size);
      } else {
        ASSERT_GE(view.content_held, std::min(size, min_held));
        ASSERT_LE(view.content_held, size);
      }
      EXPECT_TRUE(bytes(view.content_at, view.content_at + view.content_held) ==
                  slice(e.content, 0, static_cast<size_t>(view.content_held)));
      EXPECT_EQ(view.granule, e.granule);
      EXPECT_EQ(view.starts_stream, e.starts_stream);
      EXPECT_EQ(view.ends_stream, e.ends_stream);
      EXPECT_EQ(view.packet_number, number);
    }
    EXPECT_EQ(assembler->packet_counter, number + 1);
  }
}

// One page given to the assembler, and what comes out after it.
struct step {
  page_layout page;
  int32_t added = 0;
  // When false, the packets are left waiting for the next step.
  bool take = true;
  std::vector<outcome> out;
};

struct assembler_case {
  const char* name;
  std::vector<step> steps;
  int32_t serial = 1;
};

// How the consumer takes the packets: every byte copied into the store (as
// the assembler starts), every byte kept but packets read in place, or only
// the first few bytes of each packet kept.
struct keep_mode {
  const char* name;
  bool ask = false;  // call packet_assembler_keep_bytes
  int32_t next = packet_keep_all;
  int32_t later = packet_keep_all;
};
constexpr keep_mode keep_modes[] = {
    {"copied"}, {"in place", true}, {"first bytes", true, 3, 5}, {"nothing kept", true, 0, 0}};

void run_case(const assembler_case& c) {
  SCOPED_TRACE(c.name);
  for (const keep_mode& mode : keep_modes) {
    SCOPED_TRACE(mode.name);
    packet_assembler assembler;
    ASSERT_EQ(packet_assembler_init(&assembler, c.serial), 0);
    if (mode.ask) packet_assembler_keep_bytes(&assembler, mode.next, mode.later);
    // Packets read in place live as long as their page: every page is kept
    // to the end of the case.
    std::vector<bytes> pages;
    pages.reserve(c.steps.size());
    for (size_t s = 0; s < c.steps.size(); ++s) {
      SCOPED_TRACE(::testing::Message() << "page " << s);
      const step& st = c.steps[s];
      pages.push_back(exact_page(st.page));
      const int32_t sequence_before = assembler.expected_sequence;
      EXPECT_EQ(packet_assembler_add_page(&assembler, view_of(pages.back())), st.added);
      // A page taken in sets the number the next page must carry (wrapping
      // at 2^32); a refused one leaves it alone.
      EXPECT_EQ(assembler.expected_sequence,
                st.added == 0 ? static_cast<int32_t>(st.page.sequence + 1u) : sequence_before);
      if (st.take) expect_packets(&assembler, st.out, std::min(mode.next, mode.later));
    }
    packet_assembler_release(&assembler);
  }
}

TEST(PacketAssembler, RebuildsPacketsAcrossPages) {
  const bytes a = pattern(100, 1), b = pattern(5, 2), c = pattern(255, 3), d = pattern(3, 4);
  const bytes spread = pattern(900, 5);
  const bytes joined = pattern(255, 6), tail = pattern(10, 7);

  const std::vector<assembler_case> cases = {
      {"one whole packet",
       {{.page = {.serial = 1, .granule = 960, .flags = 0x02, .packets = {a}},
         .out = {packet(a, 960, 0x100)}}}},
      {"several packets end on one page, only the last gets the granule",
       {{.page = {.serial = 1, .granule = 2880, .flags = 0x02, .packets = {b, {}, c, d}},
         .out = {packet(b, -1, 0x100), packet({}), packet(c), packet(d, 2880)}}}},
      {"a packet over three pages",
       {{.page = {.serial = 1,
                  .granule = -1,
                  .flags = 0x02,
                  .packets = {slice(spread, 0, 510)},
                  .last_unfinished = true}},
        {.page = {.serial = 1,
                  .sequence = 1,
                  .granule = 777,
                  .flags = 0x01,
                  .packets = {slice(spread, 510, 765)},
                  .last_unfinished = true}},
        {.page = {.serial = 1,
                  .sequence = 2,
                  .granule = 4800,
                  .flags = 0x01,
                  .packets = {slice(spread, 765, 900), b}},
         .out = {packet(spread, -1, 0x100), packet(b, 4800)}}}},
      {"an unfinished packet runs on into a page without the continued flag",
       {{.page = {.serial = 1, .packets = {joined}, .last_unfinished = true}},
        {.page = {.serial = 1, .sequence = 1, .granule = 480, .packets = {tail}},
         .out = {packet(concat({joined, tail}), 480)}}}},
      {"a zero-segment page is taken in and the sequence goes on",
       {{.page = {.serial = 1, .granule = 10, .packets = {a}}, .out = {packet(a, 10)}},
        {.page = {.serial = 1, .sequence = 1, .granule = 10}},
        {.page = {.serial = 1, .sequence = 2, .granule = 20, .packets = {b}},
         .out = {packet(b, 20)}}}},
      {"an unfinished packet waits across a zero-segment page",
       {{.page = {.serial = 1, .packets = {joined}, .last_unfinished = true}},
        {.page = {.serial = 1, .sequence = 1, .flags = 0x01}},
        {.page = {.serial = 1, .sequence = 2, .granule = 5, .flags = 0x01, .packets = {tail}},
         .out = {packet(concat({joined, tail}), 5)}}}},
  };
  for (const auto& c : cases) run_case(c);
}

// A packet carries the offset of the page it ends on, also when it is taken
// out only after later pages came in.
TEST(PacketAssembler, PacketsKnowThePageTheyEndOn) {
  const bytes a = pattern(100, 1), spread = pattern(300, 2), b = pattern(20, 3);
  const bytes first = exact_page(
      {.serial = 1, .flags = 0x02, .packets = {a, slice(spread, 0, 255)}, .last_unfinished = true});
  const bytes second = exact_page(
      {.serial = 1, .sequence = 1, .flags = 0x01, .packets = {slice(spread, 255, 300), b}});
  page_view first_view = view_of(first);
  first_view.offset = 100;
  page_view second_view = view_of(second);
  second_view.offset = int64_t{5} << 32;  // past 4 GiB
  packet_assembler assembler;
  packet_assembler_init(&assembler, 1);
  ASSERT_EQ(packet_assembler_add_page(&assembler, first_view), 0);
  ASSERT_EQ(packet_assembler_add_page(&assembler, second_view), 0);
  std::vector<int64_t> offsets;
  packet_view packet;
  while (packet_assembler_next_packet(&assembler, &packet) > 0)
    offsets.push_back(packet.page_offset);
  EXPECT_EQ(offsets, (std::vector<int64_t>{100, int64_t{5} << 32, int64_t{5} << 32}));
  packet_assembler_release(&assembler);
}

TEST(PacketAssembler, ReportsLostPagesAsOneHole) {
  const bytes a = pattern(10, 1), b = pattern(6, 2), lost = pattern(255, 3);
  const bytes cont = pattern(20, 4), q = pattern(7, 5), wide = pattern(510, 6);

  const std::vector<assembler_case> cases = {
      {"sequence 0 then 2, both added before taking out",
       {{.page = {.serial = 1, .granule = 100, .packets = {a, b, lost}, .last_unfinished = true},
         .take = false},
        {.page = {.serial = 1, .sequence = 2, .granule = 300, .flags = 0x01, .packets = {cont, q}},
         .out = {packet(a), packet(b, 100), hole(), packet(q, 300)}}}},
      {"a gap before a page that is not continued",
       {{.page = {.serial = 1, .granule = 100, .packets = {a, lost}, .last_unfinished = true},
         .out = {packet(a, 100)}},
        {.page = {.serial = 1, .sequence = 7, .granule = 700, .packets = {q}},
         .out = {hole(), packet(q, 700)}}}},
      {"first page with sequence 5",
       {{.page = {.serial = 1, .sequence = 5, .granule = 0, .flags = 0x02, .packets = {a, b}},
         .out = {hole(), packet(a, -1, 0x100), packet(b, 0)}}}},
      {"a continued page right after init drops its continuation",
       {{.page = {.serial = 1, .granule = 50, .flags = 0x01, .packets = {cont, q}},
         .out = {packet(q, 50)}}}},
      {"a continued page after every packet was taken out drops its continuation",
       {{.page = {.serial = 1, .granule = 1, .packets = {a}}, .out = {packet(a, 1)}},
        {.page = {.serial = 1, .sequence = 1, .granule = 2, .flags = 0x01, .packets = {cont, q}},
         .out = {packet(q, 2)}}}},
      {"a continued page behind a waiting whole packet keeps its continuation",
       {{.page = {.serial = 1, .granule = 1, .packets = {a}}, .take = false},
        {.page = {.serial = 1, .sequence = 1, .granule = 2, .flags = 0x01, .packets = {cont, q}},
         .out = {packet(a, 1), packet(cont), packet(q, 2)}}}},
      {"continued pages of 255s only after a gap are dropped whole",
       {{.page = {.serial = 1, .granule = 1, .packets = {a}}, .out = {packet(a, 1)}},
        {.page = {.serial = 1,
                  .sequence = 2,
                  .granule = -1,
                  .flags = 0x01,
                  .packets = {wide},
                  .last_unfinished = true},
         .out = {hole()}},
        {.page = {.serial = 1,
                  .sequence = 3,
                  .granule = -1,
                  .flags = 0x01,
                  .packets = {lost},
                  .last_unfinished = true}},
        {.page = {.serial = 1, .sequence = 4, .granule = 9, .flags = 0x01, .packets = {cont, b}},
         .out = {packet(b, 9)}}}},
      {"the same, with nothing taken out in between",
       {{.page = {.serial = 1, .granule = 1, .packets = {a}}, .take = false},
        {.page = {.serial = 1,
                  .sequence = 2,
                  .flags = 0x01,
                  .packets = {wide},
                  .last_unfinished = true},
         .take = false},
        {.page = {.serial = 1,
                  .sequence = 3,
                  .flags = 0x01,
                  .packets = {lost},
                  .last_unfinished = true},
         .take = false},
        {.page = {.serial = 1, .sequence = 4, .granule = 9, .flags = 0x01, .packets = {cont, b}},
         .out = {packet(a, 1), hole(), packet(b, 9)}}}},
      {"sequence numbers wrap without a hole",
       {{.page = {.serial = 1, .sequence = 4294967294u, .granule = 1, .packets = {a}},
         .out = {hole(), packet(a, 1)}},
        {.page = {.serial = 1, .sequence = 4294967295u, .granule = 2, .packets = {b}},
         .out = {packet(b, 2)}},
        {.page = {.serial = 1, .sequence = 0, .granule = 3, .packets = {q}},
         .out = {packet(q, 3)}}}},
      {"after sequence 4294967294 a gap drops the unfinished packet without a hole",
       {{.page = {.serial = 1,
                  .sequence = 4294967294u,
                  .granule = 1,
                  .packets = {a, lost},
                  .last_unfinished = true},
         .out = {hole(), packet(a, 1)}},
        {.page = {.serial = 1, .sequence = 7, .granule = 8, .packets = {q}},
         .out = {packet(q, 8)}}}},
  };
  for (const auto& c : cases) run_case(c);
}

TEST(PacketAssembler, MarksStreamStartAndEnd) {
  const bytes a = pattern(10, 1), b = pattern(6, 2), c = pattern(4, 3);
  const bytes open = pattern(255, 4), rest = pattern(9, 5);

  const std::vector<assembler_case> cases = {
      {"first and last page",
       {{.page = {.serial = 1, .granule = 0, .flags = 0x02, .packets = {a, b}},
         .out = {packet(a, -1, 0x100), packet(b, 0)}},
        {.page = {.serial = 1, .sequence = 1, .granule = 9, .flags = 0x04, .packets = {c, a}},
         .out = {packet(c), packet(a, 9, 0, 0x200)}}}},
      {"a page both first and last",
       {{.page = {.serial = 1, .granule = 3, .flags = 0x06, .packets = {a}},
         .out = {packet(a, 3, 0x100, 0x200)}}}},
      {"an empty last page marks the waiting packet",
       {{.page = {.serial = 1, .granule = 4, .packets = {a, b}}, .take = false},
        {.page = {.serial = 1, .sequence = 1, .granule = 4, .flags = 0x04},
         .out = {packet(a), packet(b, 4, 0, 0x200)}}}},
      {"an empty last page after everything was taken out marks nothing",
       {{.page = {.serial = 1, .granule = 4, .packets = {a}}, .out = {packet(a, 4)}},
        {.page = {.serial = 1, .sequence = 1, .flags = 0x04}},
        {.page = {.serial = 1, .sequence = 2, .granule = 5, .packets = {b}},
         .out = {packet(b, 5)}}}},
      {"the end mark in the middle of a packet spanning pages",
       {{.page = {.serial = 1, .packets = {open}, .last_unfinished = true}},
        {.page = {.serial = 1,
                  .sequence = 1,
                  .flags = 0x05,
                  .packets = {open},
                  .last_unfinished = true}},
        {.page = {.serial = 1, .sequence = 2, .granule = 6, .flags = 0x01, .packets = {rest}},
         .out = {packet(concat({open, open, rest}), 6, 0, 0x200)}}}},
      {"an end mark on a waiting hole keeps the next continuation",
       // The last entry is then no longer a bare hole, so the continued page
       // that follows is taken in from its first segment.
       {{.page = {.serial = 1, .granule = 1, .packets = {a}}, .out = {packet(a, 1)}},
        {.page = {.serial = 1, .sequence = 2, .flags = 0x04}, .take = false},
        {.page = {.serial = 1, .sequence = 3, .granule = 7, .flags = 0x01, .packets = {c, b}},
         .out = {hole(), packet(c), packet(b, 7)}}}},
      {"a first page whose continuation is dropped marks no packet",
       {{.page = {.serial = 1, .granule = 2, .flags = 0x03, .packets = {c, a}},
         .out = {packet(a, 2)}}}},
  };
  for (const auto& c : cases) run_case(c);
}

TEST(PacketAssembler, RefusesPagesOfOtherStreamsAndVersions) {
  const bytes a = pattern(10, 1), b = pattern(6, 2), open = pattern(255, 3);

  const std::vector<assembler_case> cases = {
      {"another serial number leaves the sequence alone",
       {{.page = {.serial = 1, .granule = 1, .packets = {a}}, .out = {packet(a, 1)}},
        {.page = {.serial = 2, .sequence = 1, .packets = {b}}, .added = -1},
        {.page = {.serial = 1, .sequence = 1, .granule = 2, .packets = {b}},
         .out = {packet(b, 2)}}}},
      {"a refused page does not end a waiting packet",
       {{.page = {.serial = 1, .packets = {open}, .last_unfinished = true}},
        {.page = {.serial = 7, .sequence = 1, .packets = {b}}, .added = -1},
        {.page = {.serial = 1, .sequence = 1, .granule = 3, .flags = 0x01, .packets = {a}},
         .out = {packet(concat({open, a}), 3)}}}},
      {"a version other than 0 makes the next page a gap",
       {{.page = {.serial = 1, .granule = 1, .packets = {a}}, .out = {packet(a, 1)}},
        {.page = {.serial = 1, .sequence = 1, .version = 1, .packets = {b}}, .added = -1},
        {.page = {.serial = 1, .sequence = 2, .granule = 2, .packets = {b}},
         .out = {hole(), packet(b, 2)}}}},
      {"serial numbers compare as all 32 bits",
       {{.page = {.serial = 0x7FFFFFFF, .packets = {a}}, .added = -1},
        {.page = {.serial = 0xFFFFFFFF, .granule = 1, .packets = {a}}, .out = {packet(a, 1)}}},
       -1},
  };
  for (const auto& c : cases) run_case(c);
}

TEST(PacketAssembler, NullViewSkipsAPacket) {
  const bytes a = pattern(10, 1), b = pattern(6, 2);
  const bytes page = exact_page({.serial = 3, .granule = 8, .packets = {a, b}});
  packet_assembler assembler;
  ASSERT_EQ(packet_assembler_init(&assembler, 3), 0);
  ASSERT_EQ(packet_assembler_add_page(&assembler, view_of(page)), 0);
  EXPECT_EQ(packet_assembler_next_packet(&assembler, nullptr), 1);
  packet_view view;
  ASSERT_EQ(packet_assembler_next_packet(&assembler, &view), 1);
  EXPECT_EQ(bytes(view.content_at, view.content_at + view.content_size), b);
  EXPECT_EQ(view.packet_number, 1);
  EXPECT_EQ(view.granule, 8);
  EXPECT_EQ(packet_assembler_next_packet(&assembler, nullptr), 0);
  packet_assembler_release(&assembler);
}

TEST(PacketAssembler, NullAndReleasedAssemblersDoNothing) {
  const bytes page = exact_page({.serial = 3, .packets = {pattern(10, 1)}});
  packet_view view;
  EXPECT_EQ(packet_assembler_init(nullptr, 3), -1);
  EXPECT_EQ(packet_assembler_release(nullptr), 0);
  EXPECT_EQ(packet_assembler_add_page(nullptr, view_of(page)), -1);
  EXPECT_EQ(packet_assembler_next_packet(nullptr, &view), 0);

  packet_assembler never_initialised;
  EXPECT_EQ(packet_assembler_add_page(&never_initialised, view_of(page)), -1);
  EXPECT_EQ(packet_assembler_next_packet(&never_initialised, &view), 0);

  // Released with a packet still waiting: it is gone, and the record is empty.
  packet_assembler assembler;
  ASSERT_EQ(packet_assembler_init(&assembler, 3), 0);
  ASSERT_EQ(packet_assembler_add_page(&assembler, view_of(page)), 0);
  EXPECT_EQ(packet_assembler_release(&assembler), 0);
  EXPECT_FALSE(assembler.ready);
  EXPECT_EQ(assembler.store.get(), nullptr);
  EXPECT_EQ(assembler.queue.get(), nullptr);
  EXPECT_EQ(assembler.expected_sequence, 0);
  EXPECT_EQ(assembler.packet_counter, 0);
  EXPECT_EQ(packet_assembler_next_packet(&assembler, &view), 0);
  EXPECT_EQ(packet_assembler_add_page(&assembler, view_of(page)), -1);
  EXPECT_EQ(packet_assembler_release(&assembler), 0);
}

TEST(PacketAssembler, StartsAfreshWhenInitialisedAgain) {
  // The stream typing pass: init, one page, up to two packets, release; then
  // init again for the stream's handler, which sees the page from scratch.
  const bytes a = pattern(19, 1), b = pattern(30, 2), c = pattern(5, 3);
  const bytes page = exact_page({.serial = 11, .granule = 0, .flags = 0x02, .packets = {a, b, c}});
  packet_assembler assembler;
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(::testing::Message() << "pass " << pass);
    ASSERT_EQ(packet_assembler_init(&assembler, 11), 0);
    EXPECT_EQ(assembler.expected_sequence, 0);
    EXPECT_EQ(assembler.packet_counter, 0);
    ASSERT_EQ(packet_assembler_add_page(&assembler, view_of(page)), 0);
    if (pass == 0) {
      expect_packets(&assembler, {packet(a, -1, 0x100), packet(b), packet(c, 0)});
    } else {
      packet_view view;
      ASSERT_EQ(packet_assembler_next_packet(&assembler, &view), 1);
      ASSERT_EQ(packet_assembler_next_packet(&assembler, &view), 1);
    }
    packet_assembler_release(&assembler);
  }
}

TEST(PacketAssembler, KeepsWorkingAfterTheRecordMoves) {
  const bytes a = pattern(10, 1), open = pattern(255, 2), rest = pattern(3, 3);
  packet_assembler first;
  ASSERT_EQ(packet_assembler_init(&first, 1), 0);
  const bytes page0 =
      exact_page({.serial = 1, .granule = 1, .packets = {a, open}, .last_unfinished = true});
  const bytes page1 =
      exact_page({.serial = 1, .sequence = 1, .granule = 2, .flags = 0x01, .packets = {rest}});
  ASSERT_EQ(packet_assembler_add_page(&first, view_of(page0)), 0);
  packet_assembler moved = std::move(first);
  packet_assembler_release(&first);
  expect_packets(&moved, {packet(a, 1)});
  ASSERT_EQ(packet_assembler_add_page(&moved, view_of(page1)), 0);
  expect_packets(&moved, {packet(concat({open, rest}), 2)});
  packet_assembler_release(&moved);
}

TEST(PacketAssembler, GrowsForLargePacketsAndManySegments) {
  // One packet over six full pages and a seventh, none taken out on the way:
  // more bytes and more entries than any first storage would hold.
  const bytes huge = pattern(6 * 255 * 255 + 100, 9);
  // Then three pages of 255 one-byte packets each, all waiting together.
  std::vector<bytes> small;
  for (int i = 0; i < 3 * 255; ++i) small.push_back(bytes{static_cast<unsigned char>(i)});

  packet_assembler assembler;
  ASSERT_EQ(packet_assembler_init(&assembler, 1), 0);
  uint32_t sequence = 0;
  for (size_t from = 0; from < huge.size(); from += 255 * 255, ++sequence) {
    size_t to = std::min(huge.size(), from + 255 * 255);
    bytes page = exact_page({.serial = 1,
                             .sequence = sequence,
                             .granule = to == huge.size() ? 1234 : -1,
                             .flags = static_cast<unsigned char>(from == 0 ? 0x02 : 0x01),
                             .packets = {slice(huge, from, to)},
                             .last_unfinished = to != huge.size()});
    ASSERT_EQ(packet_assembler_add_page(&assembler, view_of(page)), 0);
  }
  for (int p = 0; p < 3; ++p, ++sequence) {
    std::vector<bytes> packets(small.begin() + p * 255, small.begin() + (p + 1) * 255);
    bytes page = exact_page({.serial = 1, .sequence = sequence, .granule = p, .packets = packets});
    ASSERT_EQ(packet_assembler_add_page(&assembler, view_of(page)), 0);
  }
  std::vector<outcome> expected = {packet(huge, 1234, 0x100)};
  for (int i = 0; i < 3 * 255; ++i)
    expected.push_back(packet(small[i], i % 255 == 254 ? i / 255 : -1));
  expect_packets(&assembler, expected);
  packet_assembler_release(&assembler);
}

// A page of 255 segments of 255 bytes in the middle of one long packet; its
// sequence number is set with set_sequence.
bytes full_page(uint32_t serial, unsigned char flags) {
  return exact_page({.serial = serial,
                     .granule = -1,
                     .flags = flags,
                     .raw_lacing = std::vector<unsigned char>(255, 255),
                     .raw_body = pattern(65025, 9)});
}

void set_sequence(bytes& page, uint32_t sequence) { testing::put_le32(page, 18, sequence); }

TEST(PacketAssembler, CountsTheBytesItDoesNotKeep) {
  // A packet that goes on for 300 full pages keeps its first two bytes and
  // no more, however long it grows; its length is counted whole.
  packet_assembler assembler;
  ASSERT_EQ(packet_assembler_init(&assembler, 5), 0);
  packet_assembler_keep_bytes(&assembler, 2, 2);
  bytes page = full_page(5, 0);
  for (uint32_t sequence = 0; sequence < 300; ++sequence) {
    set_sequence(page, sequence);
    page[5] = sequence == 0 ? 0x02 : 0x01;
    ASSERT_EQ(packet_assembler_add_page(&assembler, view_of(page)), 0);
    ASSERT_EQ(packet_assembler_next_packet(&assembler, nullptr), 0);
    ASSERT_LE(assembler.store_capacity, 64);
    ASSERT_EQ(assembler.store_end, 2);
  }
  const bytes end = exact_page(
      {.serial = 5, .sequence = 300, .granule = 77, .flags = 0x01, .packets = {pattern(10, 3)}});
  ASSERT_EQ(packet_assembler_add_page(&assembler, view_of(end)), 0);
  packet_view view;
  ASSERT_EQ(packet_assembler_next_packet(&assembler, &view), 1);
  EXPECT_EQ(view.content_size, 300 * 65025 + 10);
  ASSERT_EQ(view.content_held, 2);
  EXPECT_EQ(bytes(view.content_at, view.content_at + 2), slice(pattern(65025, 9), 0, 2));
  EXPECT_EQ(view.granule, 77);
  EXPECT_EQ(view.starts_stream, 0x100);
  EXPECT_LE(assembler.store_capacity, 64);
  EXPECT_LE(assembler.queue_capacity, 256);  // one page's worth
  packet_assembler_release(&assembler);
}

TEST(PacketAssembler, TrimsTheUnfinishedPacketToWhatItsConsumerNowReads) {
  // A packet that is not the next one when it begins is kept whole (its
  // consumer may need all of it); once it is the next, the bytes past what
  // the consumer reads of that one are given up.
  const bytes a = pattern(40, 1), open = pattern(510, 2), rest = pattern(20, 3);
  const bytes page0 =
      exact_page({.serial = 2, .flags = 0x02, .packets = {a, open}, .last_unfinished = true});
  const bytes page1 =
      exact_page({.serial = 2, .sequence = 1, .granule = 5, .flags = 0x01, .packets = {rest}});
  packet_assembler assembler;
  ASSERT_EQ(packet_assembler_init(&assembler, 2), 0);
  packet_assembler_keep_bytes(&assembler, 4, packet_keep_all);
  ASSERT_EQ(packet_assembler_add_page(&assembler, view_of(page0)), 0);
  EXPECT_EQ(assembler.store_end, 510);
  packet_view view;
  ASSERT_EQ(packet_assembler_next_packet(&assembler, &view), 1);
  EXPECT_EQ(view.content_held, 40);
  EXPECT_EQ(view.content_at, page0.data() + 27 + 3);  // read in place
  ASSERT_EQ(packet_assembler_add_page(&assembler, view_of(page1)), 0);
  EXPECT_EQ(assembler.store_end, 4);
  ASSERT_EQ(packet_assembler_next_packet(&assembler, &view), 1);
  EXPECT_EQ(view.content_size, 530);
  ASSERT_EQ(view.content_held, 4);
  EXPECT_EQ(bytes(view.content_at, view.content_at + 4), slice(open, 0, 4));
  EXPECT_EQ(view.granule, 5);
  packet_assembler_release(&assembler);
}

// The size rule, counted on a store that would keep every byte: it starts at
// 16384 bytes and grows by a page's body plus 1024 whenever the body does not
// fit beside what it holds, and the assembler is released when the store
// would pass 2147483647 bytes. After two 19-byte header pages, a packet
// carried in full pages and a shorter last one is kept up to 2,147,467,520
// bytes. Nothing is stored here, so the pages can all be one buffer.
int32_t add_long_packet(packet_assembler* assembler, int64_t size) {
  const bytes head = exact_page({.serial = 8, .flags = 0x02, .packets = {pattern(19, 1)}});
  const bytes tags = exact_page({.serial = 8, .sequence = 1, .packets = {pattern(19, 2)}});
  if (packet_assembler_add_page(assembler, view_of(head)) != 0) return -1;
  while (packet_assembler_next_packet(assembler, nullptr) != 0) {
  }
  if (packet_assembler_add_page(assembler, view_of(tags)) != 0) return -1;
  while (packet_assembler_next_packet(assembler, nullptr) != 0) {
  }
  bytes page = full_page(8, 0);
  uint32_t sequence = 2;
  int64_t left = size;
  for (; left > 65024; left -= 65025, ++sequence) {
    set_sequence(page, sequence);
    page[5] = sequence == 2 ? 0 : 0x01;
    if (packet_assembler_add_page(assembler, view_of(page)) != 0) return -1;
  }
  const bytes end = exact_page({.serial = 8,
                                .sequence = sequence,
                                .granule = 960,
                                .flags = 0x01,
                                .packets = {pattern(static_cast<size_t>(left), 4)}});
  return packet_assembler_add_page(assembler, view_of(end));
}

TEST(PacketAssembler, SizeRuleKeepsTheLargestPacketAndReleasesOneByteMore) {
  const int64_t largest = 2147467520;
  for (int64_t size : {largest, largest + 1}) {
    SCOPED_TRACE(size);
    packet_assembler assembler;
    ASSERT_EQ(packet_assembler_init(&assembler, 8), 0);
    packet_assembler_keep_bytes(&assembler, 2, 2);
    const int32_t added = add_long_packet(&assembler, size);
    packet_view view;
    if (size == largest) {
      ASSERT_EQ(added, 0);
      ASSERT_EQ(packet_assembler_next_packet(&assembler, &view), 1);
      EXPECT_EQ(view.content_size, largest);
      EXPECT_EQ(view.content_held, 2);
      EXPECT_GT(assembler.rule_store_capacity, 2147483647 - 65025);
    } else {
      EXPECT_EQ(added, -1);
      EXPECT_FALSE(assembler.ready);
      // Released by the rule, not for want of memory.
      EXPECT_FALSE(assembler.out_of_memory);
      EXPECT_EQ(packet_assembler_next_packet(&assembler, &view), 0);
    }
    EXPECT_LE(assembler.store_capacity, 64);
    packet_assembler_release(&assembler);
  }
}

// A store that cannot grow releases the assembler and marks it, so that the
// shortage is told apart from the size rule's release. Memory is made to run
// out in a child process under a limit of address space 64 MiB above what
// it uses, with a packet kept whole that would grow to 1 GiB. A build with
// AddressSanitizer or ThreadSanitizer, which reserves terabytes of address
// space, cannot run under such a limit: the test is skipped there.
TEST(PacketAssembler, StoreThatCannotGrowIsReleasedAndMarked) {
#ifdef KORRIN_TEST_SANITIZED
  GTEST_SKIP() << "a sanitizer build cannot run under RLIMIT_AS";
#endif
  if (!std::string(KORRIN_EMULATOR).empty()) {
    // The emulator maps the program's memory itself, and no limit of the
    // process's address space reaches the program's allocations.
    GTEST_SKIP() << "RLIMIT_AS does not bound a program run by the emulator";
  }
  long pages_in_use = 0;
  std::ifstream("/proc/self/statm") >> pages_in_use;
  ASSERT_GT(pages_in_use, 0);
  const rlim_t limit =
      static_cast<rlim_t>(pages_in_use) * static_cast<rlim_t>(sysconf(_SC_PAGESIZE)) +
      (rlim_t{64} << 20);
  bytes page = full_page(8, 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    const rlimit as{limit, limit};
    if (setrlimit(RLIMIT_AS, &as) != 0) _exit(3);
    packet_assembler assembler;
    packet_assembler_init(&assembler, 8);
    for (uint32_t sequence = 0; sequence < 16384; ++sequence) {
      set_sequence(page, sequence);
      page[5] = sequence == 0 ? 0x02 : 0x01;
      if (packet_assembler_add_page(&assembler, view_of(page)) != 0) {
        _exit(assembler.out_of_memory && !assembler.ready ? 0 : 2);
      }
    }
    _exit(1);  // 1 GiB held: the limit did not apply
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: memory never ran out; 2: released without the mark";
}

// A fold that tells the order of its bytes: b[0] * 31^(n-1) + ... + b[n-1],
// modulo 2^32, and its combination.
uint32_t hash_fold(const unsigned char* at, int32_t size) {
  uint32_t h = 0;
  for (int32_t i = 0; i < size; ++i) h = h * 31u + at[i];
  return h;
}
uint32_t hash_combine(uint32_t before, uint32_t after, int32_t after_size) {
  for (int32_t i = 0; i < after_size; ++i) before *= 31u;
  return before + after;
}
const piece_folding hash_folds = {.fold = hash_fold, .combine = hash_combine};

uint32_t hash_of(const bytes& b) { return hash_fold(b.data(), static_cast<int32_t>(b.size())); }

// The folds the finder takes of a page's pieces, handed in with the page as
// the scan hands them: each packet's fold is that of all its bytes when
// every page it lies on came with folds, whatever the consumer keeps of it,
// and none otherwise; a remainder skipped after lost pages uses up its
// page's first fold.
TEST(PacketAssembler, FoldsOfPiecesCombineIntoEachPacketsFold) {
  const bytes a = pattern(100, 1), b = pattern(5, 2), c = pattern(510, 3);
  const bytes spread = pattern(1300, 4), lost = pattern(700, 5), after = pattern(20, 6);
  struct fed_page {
    page_layout layout;
    bool folded;
  };
  const std::vector<fed_page> pages = {
      {{.serial = 1,
        .flags = 0x02,
        .packets = {a, b, slice(spread, 0, 510)},
        .last_unfinished = true},
       true},
      {{.serial = 1,
        .sequence = 1,
        .flags = 0x01,
        .packets = {slice(spread, 510, 1020)},
        .last_unfinished = true},
       true},
      {{.serial = 1, .sequence = 2, .flags = 0x01, .packets = {slice(spread, 1020, 1300), c}},
       true},
      // A packet over an unfolded page has no fold; one within a folded page
      // after it has.
      {{.serial = 1, .sequence = 3, .packets = {slice(lost, 0, 255)}, .last_unfinished = true},
       true},
      {{.serial = 1,
        .sequence = 4,
        .flags = 0x01,
        .packets = {slice(lost, 255, 510)},
        .last_unfinished = true},
       false},
      {{.serial = 1, .sequence = 5, .flags = 0x01, .packets = {slice(lost, 510, 700), a}}, true},
      // Page 6 is lost: page 7's remainder is skipped.
      {{.serial = 1, .sequence = 7, .flags = 0x01, .packets = {slice(spread, 0, 40), after, b}},
       true},
  };
  const std::vector<std::pair<bytes, bool>> expected = {
      {a, true},     {b, true}, {spread, true}, {c, true},
      {lost, false}, {a, true}, {after, true},  {b, true}};

  packet_assembler assembler;
  ASSERT_EQ(packet_assembler_init(&assembler, 1), 0);
  ASSERT_EQ(packet_assembler_keep_bytes(&assembler, 16, 16), 0);  // folds cover what is not kept
  struct taken {
    bytes kept;
    int32_t size;
    uint32_t fold;
    int32_t fold_known;
  };
  std::vector<taken> got;
  for (const fed_page& fed : pages) {
    const bytes page = exact_page(fed.layout);
    verified_page listed[1];
    std::vector<uint32_t> folds(256);
    ASSERT_EQ(page_find_verified(page.data(), static_cast<int32_t>(page.size()), 0, listed, 1,
                                 &hash_folds, folds.data(), static_cast<int32_t>(folds.size())),
              1);
    ASSERT_EQ(listed[0].folds_at, 0);
    page_view view = view_of(page);
    if (fed.folded) {
      view.piece_folds = folds.data();
      view.folding = &hash_folds;
    }
    ASSERT_EQ(packet_assembler_add_page(&assembler, view), 0);
    packet_view p;
    for (int32_t result; (result = packet_assembler_next_packet(&assembler, &p)) != 0;) {
      if (result < 0) continue;  // the hole of page 6
      got.push_back({bytes(p.content_at, p.content_at + p.content_held), p.content_size, p.fold,
                     p.fold_known});
    }
  }
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    const bytes& whole = expected[i].first;
    ASSERT_EQ(got[i].size, static_cast<int32_t>(whole.size())) << i;
    EXPECT_TRUE(std::equal(got[i].kept.begin(), got[i].kept.end(), whole.begin())) << i;
    EXPECT_EQ(got[i].fold_known, expected[i].second ? 1 : 0) << i;
    if (got[i].fold_known) {
      EXPECT_EQ(got[i].fold, hash_of(whole)) << i;
    }
  }
  packet_assembler_release(&assembler);
}

}  // namespace
}  // namespace korrin
