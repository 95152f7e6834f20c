#include "ogg/page.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <random>
#include <vector>

#include "support/page_builder.h"

namespace korrin {
namespace {

using testing::build_page;
using testing::bytes;
using testing::page_layout;
using testing::view_of;
using testing::reference_checksum;

TEST(PageAccessors, ReadHeaderFields) {
  struct header_case {
    const char* name;
    unsigned char flags;
    int64_t granule;
    uint32_t serial;
    uint32_t sequence;
    int32_t starts;
    int32_t ends;
    int32_t signed_serial;
    int32_t signed_sequence;
  };
  const header_case cases[] = {
      {"no flags", 0x00, 0, 0, 0, 0, 0, 0, 0},
      {"continued only", 0x01, 960, 7, 1, 0, 0, 7, 1},
      {"first page", 0x02, 0, 1, 0, 2, 0, 1, 0},
      {"last page", 0x04, 48000, 1, 9, 0, 4, 1, 9},
      {"all three flags", 0x07, 1, 2, 3, 2, 4, 2, 3},
      {"unknown flag bits ignored", 0xF8, 5, 6, 7, 0, 0, 6, 7},
      {"every flag bit", 0xFF, 5, 6, 7, 2, 4, 6, 7},
      {"granule -1", 0x00, -1, 0, 0, 0, 0, 0, 0},
      {"byte order", 0x00, 0x0102030405060708, 0x12345678, 0x0A0B0C0D, 0, 0, 0x12345678,
       0x0A0B0C0D},
      {"granule extremes, all-ones numbers", 0x00, INT64_MIN, 0xFFFFFFFF, 0xFFFFFFFE, 0, 0, -1, -2},
      {"largest values", 0x00, INT64_MAX, 0x80000000, 0x7FFFFFFF, 0, 0, INT32_MIN, INT32_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bytes page = build_page({.serial = c.serial,
                             .sequence = c.sequence,
                             .granule = c.granule,
                             .flags = c.flags,
                             .packets = {bytes{1, 2, 3}}});
    page_view view = view_of(page);
    EXPECT_EQ(page_starts_stream(view), c.starts);
    EXPECT_EQ(page_ends_stream(view), c.ends);
    EXPECT_EQ(page_granule(view), c.granule);
    EXPECT_EQ(page_serial(view), c.signed_serial);
    EXPECT_EQ(page_sequence(view), c.signed_sequence);
  }
}

// Every form of the checksum korrin has; each must agree with the definition.
struct checksum_variant {
  const char* name;
  uint32_t (*checksum)(uint32_t crc, const unsigned char* data, size_t size);
};

std::vector<checksum_variant> checksum_variants() {
  std::vector<checksum_variant> variants = {
      {"page_checksum", page_checksum},
      {"bytewise", page_checksum_bytewise},
      {"slicing", page_checksum_slicing},
      {"slicing16", page_checksum_slicing16},
  };
  if (page_checksum_clmul_supported()) variants.push_back({"clmul", page_checksum_clmul});
  if (page_checksum_vpclmul_supported()) variants.push_back({"vpclmul", page_checksum_vpclmul});
  if (page_checksum_vpclmul512_supported()) {
    variants.push_back({"vpclmul512", page_checksum_vpclmul512});
  }
  if (page_checksum_sparse_supported()) variants.push_back({"sparse", page_checksum_sparse});
  return variants;
}

TEST(PageChecksum, TableHoldsChecksumOfEachSingleByte) {
  for (int i = 0; i < 256; ++i) {
    unsigned char byte = static_cast<unsigned char>(i);
    EXPECT_EQ(page_checksum_table[i], reference_checksum(&byte, 1)) << "entry " << i;
  }
}

TEST(PageChecksum, KnownAnswers) {
  const bytes digits = testing::text("123456789");
  // Polynomial 0x04C11DB7, initial register 0, no reflection, no final XOR.
  EXPECT_EQ(reference_checksum(digits.data(), digits.size()), 0x89A1897Fu);
  for (const auto& v : checksum_variants()) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(v.checksum(0, digits.data(), digits.size()), 0x89A1897Fu);
    EXPECT_EQ(v.checksum(0, nullptr, 0), 0u);
    EXPECT_EQ(v.checksum(0x12345678u, nullptr, 0), 0x12345678u);
  }
}

TEST(PageChecksum, AgreesWithReferenceOnManyBuffers) {
  std::mt19937 random(20240611);
  bytes data(4096 + 16);
  for (auto& b : data) b = static_cast<unsigned char>(random());
  std::vector<size_t> lengths;
  for (size_t n = 0; n <= 300; ++n) lengths.push_back(n);
  for (size_t n = 301; n < 4096; n += 53) lengths.push_back(n);
  lengths.push_back(4095);
  lengths.push_back(4096);
  const std::vector<checksum_variant> variants = checksum_variants();
  for (size_t offset : {0, 1, 2, 3, 5, 7, 8, 13}) {
    for (size_t n : lengths) {
      const unsigned char* at = data.data() + offset;
      const uint32_t expected = reference_checksum(at, n);
      for (const auto& v : variants) {
        SCOPED_TRACE(::testing::Message() << v.name << ", offset " << offset << ", length " << n);
        ASSERT_EQ(v.checksum(0, at, n), expected);
      }
    }
  }
}

TEST(PageChecksum, ContinuesFromRegisterAcrossCalls) {
  std::mt19937 random(7);
  bytes data(4096);
  for (auto& b : data) b = static_cast<unsigned char>(random());
  for (const auto& v : checksum_variants()) {
    for (size_t n : {1, 17, 64, 129, 1000, 4096}) {
      const uint32_t expected = reference_checksum(data.data(), n);
      for (size_t split : {size_t{0}, size_t{1}, size_t{3}, n / 2, n - 1, n}) {
        if (split > n) continue;
        SCOPED_TRACE(::testing::Message() << v.name << ", length " << n << ", split at " << split);
        const uint32_t head = v.checksum(0, data.data(), split);
        EXPECT_EQ(v.checksum(head, data.data() + split, n - split), expected);
      }
    }
  }
}

TEST(PageChecksum, WholePageSkipsStoredChecksumBytes) {
  const bytes body = testing::filled(300, 0x4F);
  const page_layout layouts[] = {
      {},  // no segments
      {.serial = 0xCAFEF00D, .sequence = 3, .granule = 960, .packets = {bytes{9}}},
      {.serial = 1, .granule = -1, .flags = 0x06, .packets = {body, bytes{}, bytes{1, 2}}},
      {.packets = {testing::filled(255 * 255, 0xA5)}, .last_unfinished = true},
  };
  for (size_t i = 0; i < std::size(layouts); ++i) {
    SCOPED_TRACE(::testing::Message() << "page " << i);
    const page_layout& layout = layouts[i];
    const bytes built = build_page(layout);
    bytes page(built.begin(), built.end());  // exactly sized, for AddressSanitizer
    page_view view = view_of(page);
    uint32_t stored = static_cast<uint32_t>(page[22]) | static_cast<uint32_t>(page[23]) << 8 |
                      static_cast<uint32_t>(page[24]) << 16 | static_cast<uint32_t>(page[25]) << 24;
    bytes zeroed = page;
    testing::put_le32(zeroed, page_checksum_offset, 0);
    EXPECT_EQ(stored, reference_checksum(zeroed.data(), zeroed.size()));
    EXPECT_EQ(page_stored_checksum(view), stored);
    EXPECT_EQ(page_compute_checksum(view), stored);

    // Another stored value changes only what is stored, not what is computed.
    testing::put_le32(page, page_checksum_offset, ~stored);
    EXPECT_EQ(page_stored_checksum(view), ~stored);
    EXPECT_EQ(page_compute_checksum(view), stored);

    // Every other header byte and the body count.
    testing::put_le32(page, page_checksum_offset, stored);
    testing::flip_byte(page, 6);
    EXPECT_NE(page_compute_checksum(view), stored);
    testing::flip_byte(page, 6);
    if (view.body_size > 0) {
      testing::flip_byte(page, page.size() - 1, 0x80);
      EXPECT_NE(page_compute_checksum(view), stored);
    }
  }
}

}  // namespace
}  // namespace korrin
