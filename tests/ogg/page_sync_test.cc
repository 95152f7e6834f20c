#include "ogg/page_sync.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "support/page_builder.h"

namespace korrin {
namespace {

using testing::build_page;
using testing::bytes;
using testing::concat;
using testing::filled;
using testing::text;

// What the synchroniser gave for one input: every non-zero seek result in
// order, and a copy of each captured page.
struct capture {
  std::vector<int32_t> results;
  std::vector<bytes> pages;
  std::vector<int64_t> page_offsets;  // page_view::offset of each page
  // Where each dropped run starts (consumed minus the bytes dropped) and its
  // length, runs that touch merged.
  std::vector<std::pair<int64_t, int64_t>> holes;
};

// Copies size bytes into room for room_size bytes and commits them. (Room for
// no bytes on an empty synchroniser is a null address, so none is asked for.)
void feed(page_sync* sync, const unsigned char* data, size_t size, size_t room_size) {
  if (room_size > 0) {
    unsigned char* room = page_sync_reserve(sync, static_cast<int32_t>(room_size));
    ASSERT_NE(room, nullptr);
    if (size > 0) std::memcpy(room, data, size);
  }
  ASSERT_EQ(page_sync_commit(sync, static_cast<int32_t>(size)), 0);
}

void feed(page_sync* sync, const bytes& data) { feed(sync, data.data(), data.size(), data.size()); }

// Seeks until the synchroniser needs more input, checking each view's shape.
void seek_until_starved(page_sync* sync, capture* out) {
  for (int guard = 0; guard < 1000000; ++guard) {
    page_view view;
    int32_t result = page_sync_seek(sync, &view);
    if (result == 0) return;
    out->results.push_back(result);
    if (result > 0) {
      EXPECT_EQ(view.header_size + view.body_size, result);
      EXPECT_EQ(view.body_at, view.header_at + view.header_size);
      out->pages.emplace_back(view.header_at, view.header_at + result);
      out->page_offsets.push_back(view.offset);
    } else {
      const int64_t start = sync->consumed + result;
      if (!out->holes.empty() && out->holes.back().first + out->holes.back().second == start) {
        out->holes.back().second -= result;
      } else {
        out->holes.push_back({start, -int64_t{result}});
      }
    }
  }
  ADD_FAILURE() << "page_sync_seek never asked for more input";
}

// Drives the synchroniser as the file scan does: seek, and when it needs more
// input, offer room for chunk bytes and commit what is left of the input, up
// to chunk bytes; at the end, one empty commit.
capture run_in_chunks(const bytes& input, size_t chunk) {
  capture out;
  page_sync sync;
  page_sync_init(&sync);
  size_t pos = 0;
  for (;;) {
    seek_until_starved(&sync, &out);
    if (pos == input.size()) break;
    size_t n = std::min(chunk, input.size() - pos);
    feed(&sync, input.data() + pos, n, chunk);
    pos += n;
  }
  feed(&sync, input.data(), 0, chunk);
  EXPECT_EQ(page_sync_seek(&sync, nullptr), 0);
  page_sync_release(&sync);
  return out;
}

bool has_letter_o(const bytes& b, size_t from, size_t to) {
  return std::find(b.begin() + from, b.begin() + to, 0x4F) != b.begin() + to;
}

void expect_pages(const std::vector<bytes>& actual, const std::vector<bytes>& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  for (size_t i = 0; i < actual.size(); ++i) EXPECT_TRUE(actual[i] == expected[i]) << "page " << i;
}

TEST(PageSync, InitAndReleaseIgnoreNull) {
  EXPECT_EQ(page_sync_init(nullptr), 0);
  EXPECT_EQ(page_sync_release(nullptr), 0);
}

TEST(PageSync, ReleaseEmptiesAndAllowsReuse) {
  const bytes page = build_page({.serial = 4, .packets = {filled(10, 0x11)}});
  page_sync sync;
  page_sync_init(&sync);
  feed(&sync, concat({page, bytes(page.begin(), page.begin() + 30)}));
  EXPECT_EQ(page_sync_seek(&sync, nullptr), static_cast<int32_t>(page.size()));
  EXPECT_EQ(page_sync_seek(&sync, nullptr), 0);
  EXPECT_NE(sync.pending_header_size, 0);

  EXPECT_EQ(page_sync_release(&sync), 0);
  EXPECT_EQ(sync.buffer.get(), nullptr);
  EXPECT_EQ(sync.capacity, 0);
  EXPECT_EQ(sync.data_end, 0);
  EXPECT_EQ(sync.read_pos, 0);
  EXPECT_EQ(sync.pending_header_size, 0);
  EXPECT_EQ(sync.pending_body_size, 0);
  EXPECT_EQ(page_sync_seek(&sync, nullptr), 0);

  // The cut page held before the release is gone: the new input starts clean.
  feed(&sync, page);
  page_view view;
  ASSERT_EQ(page_sync_seek(&sync, &view), static_cast<int32_t>(page.size()));
  EXPECT_EQ(bytes(view.header_at, view.header_at + page.size()), page);
  page_sync_release(&sync);
}

TEST(PageSync, WholeInputGivesDropsAndPages) {
  const bytes p = build_page({.serial = 1, .packets = {filled(10, 0x11)}});  // 38 bytes
  const bytes q = build_page({.serial = 1, .sequence = 1, .packets = {filled(20, 0x22)}});  // 48
  const bytes zero_segments = build_page({.serial = 1, .sequence = 2});                     // 27

  // A page with a wrong checksum that holds a whole valid page in its body.
  bytes outer = build_page({.serial = 2, .packets = {concat({text("ab"), q, text("cd")})}});
  testing::flip_byte(outer, 28);  // the 'a'
  ASSERT_FALSE(has_letter_o(outer, 1, 30)) << "the fixture needs no letter O before q";

  // A page with a wrong checksum whose own body holds the next letter O.
  bytes damaged = build_page({.serial = 3, .packets = {text("xxxxOxxxx")}});
  testing::flip_byte(damaged, 22);
  ASSERT_FALSE(has_letter_o(damaged, 1, 32)) << "the fixture needs no letter O before the body's";

  struct sync_case {
    const char* name;
    bytes input;
    std::vector<int32_t> results;
    std::vector<bytes> pages;
    int32_t held;  // bytes still held, never reported as dropped
  };
  const sync_case cases[] = {
      {"empty input", {}, {}, {}, 0},
      {"a single letter O", text("O"), {}, {}, 1},
      {"26 bytes of garbage", filled(26, 'x'), {}, {}, 26},
      {"the first 26 bytes of a page", bytes(p.begin(), p.begin() + 26), {}, {}, 26},
      {"a page cut in its lacing table", bytes(p.begin(), p.begin() + 27), {}, {}, 27},
      {"a page cut in its body", bytes(p.begin(), p.end() - 1), {}, {}, 37},
      {"a zero-segment page", zero_segments, {27}, {zero_segments}, 0},
      {"two bytes of garbage, then a page", concat({text("xy"), p}), {-2, 38}, {p}, 0},
      {"40 bytes without a letter O", filled(40, 'x'), {-40}, {}, 0},
      {"a letter O, then 39 bytes without one", concat({text("O"), filled(39, 'x')}), {-40}, {}, 0},
      {"letters O that start no page",
       concat({text("abOcdOOggx"), p}),
       {-2, -3, -1, -4, 38},
       {p},
       0},
      {"garbage between two pages", concat({p, text("zzz"), q}), {38, -3, 48}, {p, q}, 0},
      {"26 bytes after the last page", concat({p, filled(26, 'O')}), {38}, {p}, 26},
      {"a page inside a damaged page", concat({outer, p}), {-30, 48, -2, 38}, {q, p}, 0},
      {"a damaged page with a letter O in its body", damaged, {-32}, {}, 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    page_sync sync;
    page_sync_init(&sync);
    feed(&sync, c.input);
    capture out;
    seek_until_starved(&sync, &out);
    EXPECT_EQ(out.results, c.results);
    expect_pages(out.pages, c.pages);
    EXPECT_EQ(sync.data_end - sync.read_pos, c.held);
    // Asking again changes nothing: short leftovers are never dropped.
    EXPECT_EQ(page_sync_seek(&sync, nullptr), 0);
    EXPECT_EQ(page_sync_seek(&sync, nullptr), 0);
    EXPECT_EQ(sync.data_end - sync.read_pos, c.held);
    page_sync_release(&sync);
  }
}

TEST(PageSync, RemembersHeaderWhileBodyArrives) {
  const bytes page = build_page({.serial = 9, .packets = {filled(300, 0x33), filled(40, 0x44)}});
  const int32_t header_size = 27 + 3;
  ASSERT_EQ(page.size(), 27u + 3 + 340);
  page_sync sync;
  page_sync_init(&sync);

  // The lacing table is not complete: nothing is remembered yet.
  feed(&sync, page.data(), 29, 29);
  EXPECT_EQ(page_sync_seek(&sync, nullptr), 0);
  EXPECT_EQ(sync.pending_header_size, 0);
  EXPECT_EQ(sync.pending_body_size, 0);

  feed(&sync, page.data() + 29, 100, 100);
  EXPECT_EQ(page_sync_seek(&sync, nullptr), 0);
  EXPECT_EQ(sync.pending_header_size, header_size);
  EXPECT_EQ(sync.pending_body_size, 340);
  EXPECT_EQ(page_sync_seek(&sync, nullptr), 0);
  EXPECT_EQ(sync.pending_header_size, header_size);

  feed(&sync, page.data() + 129, page.size() - 130, page.size() - 130);
  EXPECT_EQ(page_sync_seek(&sync, nullptr), 0);
  feed(&sync, page.data() + page.size() - 1, 1, 1);
  page_view view;
  ASSERT_EQ(page_sync_seek(&sync, &view), static_cast<int32_t>(page.size()));
  EXPECT_EQ(view.header_size, header_size);
  EXPECT_EQ(view.body_size, 340);
  EXPECT_EQ(bytes(view.header_at, view.header_at + page.size()), page);
  EXPECT_EQ(sync.pending_header_size, 0);
  EXPECT_EQ(sync.pending_body_size, 0);
  page_sync_release(&sync);
}

TEST(PageSync, CapturesLargestPageFromReadsOf4500Bytes) {
  const bytes big =
      build_page({.serial = 5, .packets = {filled(255 * 255, 0x5A)}, .last_unfinished = true});
  ASSERT_EQ(big.size(), 65307u);
  const bytes after =
      build_page({.serial = 5, .sequence = 1, .flags = 0x01, .packets = {bytes{1}}});
  capture out = run_in_chunks(concat({big, after}), 4500);
  EXPECT_EQ(out.results, (std::vector<int32_t>{65307, static_cast<int32_t>(after.size())}));
  expect_pages(out.pages, {big, after});
}

TEST(PageSync, CommitBeyondRoomIsRefused) {
  page_sync sync;
  page_sync_init(&sync);
  EXPECT_EQ(page_sync_commit(&sync, 0), 0);
  EXPECT_EQ(page_sync_commit(&sync, 1), -1);
  EXPECT_EQ(sync.data_end, 0);

  ASSERT_NE(page_sync_reserve(&sync, 100), nullptr);
  ASSERT_GE(sync.capacity, 100);
  ASSERT_EQ(page_sync_commit(&sync, 40), 0);
  EXPECT_EQ(sync.data_end, 40);
  EXPECT_EQ(page_sync_commit(&sync, sync.capacity - 40 + 1), -1);
  EXPECT_EQ(sync.data_end, 40);
  EXPECT_EQ(page_sync_commit(&sync, 0), 0);
  EXPECT_EQ(page_sync_commit(&sync, sync.capacity - 40), 0);
  EXPECT_EQ(sync.data_end, sync.capacity);
  page_sync_release(&sync);
}

TEST(PageSync, ViewsOfPagesSeekedInARowStayValid) {
  const bytes p = build_page({.serial = 1, .packets = {filled(10, 0x11)}});
  const bytes q = build_page({.serial = 1, .sequence = 1, .packets = {filled(20, 0x22)}});
  const bytes r = build_page({.serial = 1, .sequence = 2, .packets = {filled(30, 0x33)}});
  page_sync sync;
  page_sync_init(&sync);
  feed(&sync, concat({p, q, r}));
  page_view first, third;
  ASSERT_EQ(page_sync_seek(&sync, &first), static_cast<int32_t>(p.size()));
  // A null view consumes a page without describing it.
  ASSERT_EQ(page_sync_seek(&sync, nullptr), static_cast<int32_t>(q.size()));
  ASSERT_EQ(page_sync_seek(&sync, &third), static_cast<int32_t>(r.size()));
  EXPECT_EQ(page_sync_seek(&sync, nullptr), 0);
  EXPECT_EQ(bytes(first.header_at, first.header_at + p.size()), p);
  EXPECT_EQ(bytes(third.header_at, third.header_at + r.size()), r);
  EXPECT_EQ(page_serial(first), 1);
  EXPECT_EQ(page_sequence(third), 2);
  page_sync_release(&sync);
}

// Adds up each run of drops, so that results can be compared across chunk
// sizes: chunking may split a drop, never move a page.
std::vector<int64_t> merged(const std::vector<int32_t>& results) {
  std::vector<int64_t> m;
  for (int32_t r : results) {
    if (r < 0 && !m.empty() && m.back() < 0) {
      m.back() += r;
    } else {
      m.push_back(r);
    }
  }
  return m;
}

TEST(PageSync, ChunkSizeDoesNotChangeCapturedPages) {
  std::vector<bytes> pages = {
      build_page({.serial = 1, .flags = 0x02, .packets = {text("first")}}),
      build_page({.serial = 1, .sequence = 1, .packets = {filled(3000, 'O'), filled(7, 'g')}}),
      build_page({.serial = 1, .sequence = 2, .packets = {filled(600, 0x77)}}),
      build_page({.serial = 1, .sequence = 3}),
      build_page({.serial = 1, .sequence = 4, .packets = {filled(255 * 254, 0x4F)}}),
      build_page({.serial = 1, .sequence = 5, .flags = 0x04, .packets = {text("OggS")}}),
  };
  bytes damaged = pages[2];
  testing::flip_byte(damaged, 100);
  const bytes noise = text("noise, Oh! OggS");
  const bytes file =
      concat({noise, pages[0], pages[1], damaged, pages[3], text("xO"), pages[4], pages[5]});

  const std::vector<bytes> expected_pages = {pages[0], pages[1], pages[3], pages[4], pages[5]};
  auto len = [](const bytes& b) { return static_cast<int64_t>(b.size()); };
  const std::vector<int64_t> expected = {-len(noise),   len(pages[0]), len(pages[1]),
                                         -len(damaged), len(pages[3]), -2,
                                         len(pages[4]), len(pages[5])};

  for (size_t chunk : {size_t{1}, size_t{2}, size_t{7}, size_t{100}, size_t{4500}, file.size()}) {
    SCOPED_TRACE(::testing::Message() << "chunks of " << chunk << " bytes");
    capture out = run_in_chunks(file, chunk);
    EXPECT_EQ(merged(out.results), expected);
    expect_pages(out.pages, expected_pages);
  }
}

// Offsets count every byte since the start of the input, whatever the
// chunks: each page's is where the builder put it, and the dropped bytes are
// exactly the foreign ones.
TEST(PageSync, OffsetsCountFromTheStartOfTheInput) {
  testing::built_file file;
  testing::append_foreign(&file, text("noise, Oh! OggS"));
  testing::append_page(&file, {.serial = 1, .flags = 0x02, .packets = {text("first")}});
  testing::append_page(&file, {.serial = 1, .sequence = 1, .packets = {filled(3000, 'O')}});
  bytes damaged = build_page({.serial = 1, .sequence = 2, .packets = {filled(600, 0x77)}});
  testing::flip_byte(damaged, 100);
  testing::append_foreign(&file, damaged);
  testing::append_page(&file, {.serial = 1, .sequence = 3});
  testing::append_foreign(&file, text("xO"));
  testing::append_page(&file, {.serial = 1, .sequence = 4, .packets = {filled(255 * 254, 'O')}});
  std::vector<int64_t> page_offsets;
  for (size_t offset : file.page_offsets) page_offsets.push_back(static_cast<int64_t>(offset));
  std::vector<std::pair<int64_t, int64_t>> holes;
  for (const auto& run : file.foreign)
    holes.push_back({static_cast<int64_t>(run.offset), static_cast<int64_t>(run.size)});

  for (size_t chunk : {size_t{1}, size_t{7}, size_t{4500}, file.content.size()}) {
    SCOPED_TRACE(::testing::Message() << "chunks of " << chunk << " bytes");
    capture out = run_in_chunks(file.content, chunk);
    EXPECT_EQ(out.page_offsets, page_offsets);
    EXPECT_EQ(out.holes, holes);
  }
}

// The input handed over in regions of the caller's, as a reader that reads
// ahead does: each region has headroom for the bytes still held, and the
// pages and drops come out as from one buffer, whatever the region size.
TEST(PageSync, RegionsOfTheCallersGiveTheSameAsOneBuffer) {
  const bytes p = build_page({.serial = 1, .packets = {filled(300, 0x11), filled(40, 0x12)}});
  const bytes q = build_page({.serial = 1, .sequence = 1, .packets = {filled(20, 0x22)}});
  bytes damaged = q;
  testing::flip_byte(damaged, 30);
  const bytes input = concat({text("xy"), p, q, damaged, text("OggS and more"), p, q, q});
  const capture whole = run_in_chunks(input, input.size());
  for (size_t region_size : {1u, 7u, 27u, 100u, 371u, 1000u}) {
    SCOPED_TRACE(region_size);
    capture out;
    page_sync sync;
    page_sync_init(&sync);
    std::vector<bytes> regions;  // each must outlive the pages read from it
    for (size_t pos = 0; pos < input.size(); pos += region_size) {
      seek_until_starved(&sync, &out);
      const size_t n = std::min(region_size, input.size() - pos);
      regions.emplace_back(page_max_size + n);
      bytes& region = regions.back();
      std::memcpy(region.data() + page_max_size, input.data() + pos, n);
      ASSERT_EQ(page_sync_continue_in(&sync, region.data(), page_max_size,
                                      static_cast<int32_t>(region.size())),
                0);
      ASSERT_EQ(page_sync_commit(&sync, static_cast<int32_t>(n)), 0);
    }
    seek_until_starved(&sync, &out);
    EXPECT_EQ(out.results, whole.results);
    expect_pages(out.pages, whole.pages);
    EXPECT_EQ(out.page_offsets, whole.page_offsets);
    EXPECT_EQ(out.holes, whole.holes);
    // Back in a buffer of its own, the held bytes go with it.
    const size_t held = static_cast<size_t>(sync.data_end - sync.read_pos);
    unsigned char* room = page_sync_reserve(&sync, 100);
    ASSERT_NE(room, nullptr);
    EXPECT_EQ(sync.region, nullptr);
    EXPECT_EQ(static_cast<size_t>(sync.data_end - sync.read_pos), held);
    page_sync_release(&sync);
  }
}

TEST(PageSync, HeldBytesThatDoNotFitTheHeadroomChangeNothing) {
  const bytes p = build_page({.serial = 1, .packets = {filled(300, 0x11)}});
  page_sync sync;
  page_sync_init(&sync);
  feed(&sync, p.data(), 100, 100);
  EXPECT_EQ(page_sync_seek(&sync, nullptr), 0);
  bytes region(200);
  EXPECT_EQ(page_sync_continue_in(&sync, region.data(), 99, 200), -1);
  EXPECT_EQ(page_sync_continue_in(&sync, region.data(), 150, 140), -1);
  EXPECT_EQ(page_sync_continue_in(nullptr, region.data(), 150, 200), -1);
  EXPECT_EQ(sync.region, nullptr);
  EXPECT_EQ(sync.data_end - sync.read_pos, 100);
  ASSERT_EQ(page_sync_continue_in(&sync, region.data(), 100, 200), 0);
  std::memcpy(region.data() + 100, p.data() + 100, 100);
  ASSERT_EQ(page_sync_commit(&sync, 100), 0);
  EXPECT_EQ(page_sync_seek(&sync, nullptr), 0);  // 328 bytes, 200 of them here
  page_sync_release(&sync);
}

// A page listed as verified is taken without its checksum being computed:
// a listed page whose checksum is wrong comes out, one not listed (or
// listed with another length) is dropped as ever.
TEST(PageSync, ListedPagesAreTakenWithoutTheirChecksum) {
  const bytes p = build_page({.serial = 1, .packets = {filled(10, 0x11)}});  // 38 bytes
  bytes wrong = p;
  wrong[22] ^= 1;  // the stored checksum
  const bytes input = concat({wrong, wrong, wrong});
  const verified_page listed[] = {{0, 38}, {38, 37}, {60, 38}};
  page_sync sync;
  page_sync_init(&sync);
  feed(&sync, input);
  page_sync_expect_verified(&sync, listed, 3);
  capture out;
  seek_until_starved(&sync, &out);
  EXPECT_EQ(out.results, (std::vector<int32_t>{38, -38, -38}));
  page_sync_release(&sync);
}

// The finder lists the pages that lie whole in a block and whose checksums
// hold, starting anywhere: in the middle of a page, on a false capture
// pattern, past damage; a page cut by the end of the block is left out.
TEST(PageFindVerified, ListsTheWholeGoodPagesOfABlock) {
  const bytes p = build_page({.serial = 1, .packets = {filled(300, 0x11)}});  // 329 bytes
  const bytes q = build_page({.serial = 1, .sequence = 1, .packets = {text("OggS inside")}});
  bytes damaged = q;
  testing::flip_byte(damaged, 30);
  // A false start whose lengths run past the end of the block.
  bytes long_false = text("OggS");
  long_false.resize(27, 0);
  long_false[26] = 255;
  const bytes block = concat({bytes(p.begin() + 100, p.end()), q, damaged, p, text("Og"), q,
                              long_false, q, bytes(p.begin(), p.begin() + 200)});
  std::vector<verified_page> found(block.size() / page_min_header_size + 1);
  const int32_t count = page_find_verified(block.data(), static_cast<int32_t>(block.size()), 1000,
                                           found.data(), static_cast<int32_t>(found.size()));
  found.resize(static_cast<size_t>(count));
  const int64_t q1 = 1000 + 229;
  const int64_t p1 = q1 + static_cast<int64_t>(2 * q.size());
  const int64_t q2 = p1 + 329 + 2;
  const int64_t q3 = q2 + static_cast<int64_t>(q.size()) + 27;
  const int32_t qs = static_cast<int32_t>(q.size());
  const std::vector<std::pair<int64_t, int32_t>> expected = {
      {q1, qs}, {p1, 329}, {q2, qs}, {q3, qs}};
  ASSERT_EQ(found.size(), expected.size());
  for (size_t i = 0; i < found.size(); ++i) {
    EXPECT_EQ(found[i].offset, expected[i].first) << i;
    EXPECT_EQ(found[i].size, expected[i].second) << i;
  }
  // No room, and no bytes, list nothing.
  EXPECT_EQ(
      page_find_verified(block.data(), static_cast<int32_t>(block.size()), 0, found.data(), 0), 0);
  EXPECT_EQ(page_find_verified(block.data(), 0, 0, found.data(), 4), 0);
}

// The finder takes a fold of each packet piece of each page it lists (a
// run closed by a value below 255, or the run of 255s that ends the table),
// while they fit; a listed page taken is handed out with its folds.
uint32_t sum_fold(const unsigned char* at, int32_t size) {
  uint32_t sum = 0;
  for (int32_t i = 0; i < size; ++i) sum += at[i];
  return sum * 1000u + static_cast<uint32_t>(size);
}
uint32_t sum_combine(uint32_t before, uint32_t after, int32_t) { return before + after; }
const piece_folding sum_folds = {.fold = sum_fold, .combine = sum_combine};

TEST(PageFindVerified, TakesAFoldOfEachPieceWhileTheyFit) {
  const bytes open_end = build_page({.serial = 1,
                                     .packets = {filled(3, 1), {}, filled(255, 2), filled(510, 3)},
                                     .last_unfinished = true});
  const bytes closed = build_page({.serial = 1, .sequence = 1, .packets = {filled(7, 4)}});
  const bytes empty = build_page({.serial = 1, .sequence = 2});
  const bytes block = concat({open_end, closed, empty});
  // open_end: 3 bytes, 0 bytes, 255 + 0, then 510 unfinished: four pieces.
  const std::vector<uint32_t> pieces = {3003, 0, 255 * 2000 + 255, 510 * 3000 + 510, 28007};
  for (int32_t room : {5, 4, 3}) {
    SCOPED_TRACE(room);
    std::vector<verified_page> found(8);
    std::vector<uint32_t> folds(8, 0xDEAD);
    ASSERT_EQ(page_find_verified(block.data(), static_cast<int32_t>(block.size()), 0, found.data(),
                                 8, &sum_folds, folds.data(), room),
              3);
    EXPECT_EQ(found[0].folds_at, room >= 4 ? 0 : -1);
    EXPECT_EQ(found[1].folds_at, room >= 5 ? 4 : room >= 1 && room < 4 ? 0 : -1);
    EXPECT_EQ(found[2].folds_at, room >= 5 ? 5 : room >= 4 ? 4 : 1);  // no piece needs no room
    if (room >= 4) {
      EXPECT_EQ(std::vector<uint32_t>(folds.begin(), folds.begin() + 4),
                std::vector<uint32_t>(pieces.begin(), pieces.begin() + 4));
    }
    EXPECT_EQ(folds[room == 5 ? 4 : room == 3 ? 0 : 7], room == 4 ? 0xDEADu : 28007u);

    // Handed out with the pages taken from the list, under their folding.
    page_sync sync;
    page_sync_init(&sync);
    feed(&sync, block);
    page_sync_expect_verified(&sync, found.data(), 3, folds.data(), &sum_folds);
    page_view page;
    for (int32_t i = 0; i < 3; ++i) {
      ASSERT_GT(page_sync_seek(&sync, &page), 0);
      const int32_t at = found[static_cast<size_t>(i)].folds_at;
      EXPECT_EQ(page.piece_folds, at >= 0 ? folds.data() + at : nullptr) << i;
      EXPECT_EQ(page.folding, at >= 0 ? &sum_folds : nullptr) << i;
    }
    page_sync_release(&sync);
  }
}

}  // namespace
}  // namespace korrin
