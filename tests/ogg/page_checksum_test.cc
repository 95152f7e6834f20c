// Every form of the page checksum, each called directly, against the table
// definition: every length from 0 to 4096 at every alignment from 0 to 63,
// from non-zero registers, split into two calls, and on real pages; and the
// long-input form around each size where its way of working changes.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "ogg/page.h"
#include "support/page_builder.h"

namespace korrin {
namespace {

using testing::bytes;

using checksum_function = uint32_t (*)(uint32_t, const unsigned char*, size_t);

struct variant {
  const char* name;
  checksum_function checksum;
};

// The forms under test; the carry-less and XOR forms only where the
// processor has them.
std::vector<variant> variants() {
  std::vector<variant> v = {{"page_checksum", page_checksum},
                            {"page_checksum_slicing", page_checksum_slicing},
                            {"page_checksum_slicing16", page_checksum_slicing16}};
  if (page_checksum_clmul_supported()) v.push_back({"page_checksum_clmul", page_checksum_clmul});
  if (page_checksum_vpclmul_supported()) {
    v.push_back({"page_checksum_vpclmul", page_checksum_vpclmul});
  }
  if (page_checksum_vpclmul512_supported()) {
    v.push_back({"page_checksum_vpclmul512", page_checksum_vpclmul512});
  }
  if (page_checksum_sparse_supported()) {
    v.push_back({"page_checksum_sparse", page_checksum_sparse});
  }
  return v;
}

// One table step: the definition the other forms must agree with.
uint32_t table_step(uint32_t crc, unsigned char byte) {
  return (crc << 8) ^ page_checksum_table[(crc >> 24) ^ byte];
}

struct free_block {
  void operator()(unsigned char* p) const { free(p); }
};

// A heap block of exactly alignment + size bytes whose start is 64-byte
// aligned, so the data at alignment ends where the block ends and
// AddressSanitizer sees a read one byte too far.
std::unique_ptr<unsigned char, free_block> exact_block(size_t alignment, size_t size) {
  void* p = nullptr;
  if (posix_memalign(&p, 64, alignment + size) != 0) return nullptr;
  return std::unique_ptr<unsigned char, free_block>(static_cast<unsigned char*>(p));
}

TEST(PageChecksumVariants, CarrylessFormIsChosenWhereSupported) {
  if (!page_checksum_clmul_supported()) GTEST_SKIP() << "no carry-less multiply here";
  const bytes digits = testing::text("123456789");
  EXPECT_EQ(page_checksum_clmul(0, digits.data(), digits.size()), 0x89A1897Fu);
}

TEST(PageChecksumVariants, EveryLengthAtEveryAlignment) {
  std::mt19937 random(4096);
  bytes source(64 + 4096);
  for (auto& b : source) b = static_cast<unsigned char>(random());
  const std::vector<variant> forms = variants();
  for (size_t alignment = 0; alignment < 64; ++alignment) {
    const uint32_t start = static_cast<uint32_t>(random()) | 1u;  // never zero
    // The expected register grows one byte at a time with the length.
    uint32_t expected = start;
    for (size_t n = 0; n <= 4096; ++n) {
      if (n > 0) expected = table_step(expected, source[alignment + n - 1]);
      auto block = exact_block(alignment, n);
      ASSERT_NE(block, nullptr);
      unsigned char* data = block.get() + alignment;
      if (n > 0) std::memcpy(data, source.data() + alignment, n);
      for (const variant& v : forms) {
        if (v.checksum(start, data, n) != expected) {
          FAIL() << v.name << ": alignment " << alignment << ", length " << n;
        }
      }
    }
  }
}

// The long-input form takes 64 KiB pieces, reduces all but a 4800-byte
// remainder and a tail of up to 31 bytes, and leaves inputs and last pieces
// under 32 KiB to the fold: every length across the 32 KiB threshold (each
// tail length with and without the pieces' zero bytes in play), and lengths
// around one, one and a half, two and three pieces.
TEST(PageChecksumVariants, LongInputsAroundEachSizeBoundary) {
  std::mt19937 random(65536);
  const size_t longest = 3 * 65536 + 64;
  bytes source(64 + longest);
  for (auto& b : source) b = static_cast<unsigned char>(random());
  struct length_range {
    size_t from;
    size_t to;  // exclusive
  };
  const length_range ranges[] = {{32768 - 40, 32768 + 700},
                                 {65536 - 40, 65536 + 40},
                                 {65536 + 32768 - 40, 65536 + 32768 + 40},
                                 {2 * 65536 - 8, 2 * 65536 + 8},
                                 {3 * 65536 - 4, 3 * 65536 + 4}};
  const std::vector<variant> forms = variants();
  for (size_t alignment : {size_t{0}, size_t{1}, size_t{17}, size_t{63}}) {
    const uint32_t start = static_cast<uint32_t>(random()) | 1u;
    for (const length_range& range : ranges) {
      uint32_t expected = start;
      for (size_t i = 0; i < range.from; ++i)
        expected = table_step(expected, source[alignment + i]);
      for (size_t n = range.from; n < range.to; ++n) {
        if (n > range.from) expected = table_step(expected, source[alignment + n - 1]);
        auto block = exact_block(alignment, n);
        ASSERT_NE(block, nullptr);
        unsigned char* data = block.get() + alignment;
        std::memcpy(data, source.data() + alignment, n);
        for (const variant& v : forms) {
          if (v.checksum(start, data, n) != expected) {
            FAIL() << v.name << ": alignment " << alignment << ", length " << n;
          }
        }
      }
    }
  }
}

TEST(PageChecksumVariants, SplitCallsContinueTheRegister) {
  std::mt19937 random(77);
  bytes data(4096);
  for (auto& b : data) b = static_cast<unsigned char>(random());
  const std::vector<variant> forms = variants();
  for (size_t n : {size_t{0}, size_t{1}, size_t{15}, size_t{16}, size_t{17}, size_t{63}, size_t{64},
                   size_t{65}, size_t{200}, size_t{1000}, size_t{4096}}) {
    const uint32_t start = 0xDEADBEEFu;
    uint32_t expected = start;
    for (size_t i = 0; i < n; ++i) expected = table_step(expected, data[i]);
    // Every split of the shorter inputs; of the longest, the splits near its
    // ends and every seventh between.
    for (size_t split = 0; split <= n;
         split += (n < 4096 || split < 200 || n - split < 200) ? 1 : 7) {
      for (const variant& head : forms) {
        for (const variant& tail : forms) {
          const uint32_t got = tail.checksum(head.checksum(start, data.data(), split),
                                             data.data() + split, n - split);
          if (got != expected) {
            FAIL() << head.name << " then " << tail.name << ": length " << n << ", split at "
                   << split;
          }
        }
      }
    }
  }
}

// Checks every whole page of a file: the checksum of the page with its four
// checksum bytes as zero must equal the stored value, in every form. Returns
// the number of pages checked.
int check_pages(const bytes& file, const std::string& name) {
  int checked = 0;
  for (size_t at = 0; at + 27 <= file.size(); ++at) {
    if (std::memcmp(&file[at], "OggS", 4) != 0) continue;
    const size_t header = 27 + size_t{file[at + 26]};
    if (at + header > file.size()) continue;
    size_t body = 0;
    for (size_t i = 27; i < header; ++i) body += file[at + i];
    if (at + header + body > file.size()) continue;
    bytes page(file.begin() + static_cast<std::ptrdiff_t>(at),
               file.begin() + static_cast<std::ptrdiff_t>(at + header + body));
    const uint32_t stored = uint32_t{page[22]} | uint32_t{page[23]} << 8 |
                            uint32_t{page[24]} << 16 | uint32_t{page[25]} << 24;
    std::memset(&page[22], 0, 4);
    uint32_t definition = 0;
    for (unsigned char b : page) definition = table_step(definition, b);
    if (definition != stored) continue;  // not a page, or a damaged one
    for (const variant& v : variants()) {
      EXPECT_EQ(v.checksum(0, page.data(), page.size()), stored)
          << v.name << ": " << name << ", page at " << at;
    }
    ++checked;
    at += page.size() - 1;
  }
  return checked;
}

TEST(PageChecksumVariants, RealPagesFromTestFiles) {
  int pages = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(KORRIN_TEST_DATA)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    const bytes file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    pages += check_pages(file, entry.path().filename().string());
  }
  EXPECT_GT(pages, 100);
}

TEST(PageChecksumVariants, BuiltPagesOfEverySize) {
  // Bodies from empty to the largest a page can hold (255 segments of 255).
  for (size_t size :
       {size_t{0}, size_t{1}, size_t{100}, size_t{254}, size_t{255}, size_t{4000}, size_t{65025}}) {
    std::vector<bytes> packets;
    for (size_t left = size; left > 0;) {
      const size_t part = std::min<size_t>(left, 254);
      packets.push_back(testing::filled(part, static_cast<unsigned char>(left)));
      left -= part;
    }
    const bytes page =
        size == 65025 ? testing::build_page({.serial = 3,
                                             .raw_lacing = std::vector<unsigned char>(255, 255),
                                             .raw_body = testing::filled(65025, 0x4F)})
                      : testing::build_page({.serial = 3, .packets = packets});
    EXPECT_EQ(check_pages(page, "built page of " + std::to_string(size)), 1) << size;
  }
}

}  // namespace
}  // namespace korrin
