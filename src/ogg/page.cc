#include "ogg/page.h"

namespace korrin {
namespace {

uint32_t le32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

}  // namespace

int32_t page_starts_stream(const page_view& page) { return page.header_at[5] & 0x02; }

int32_t page_ends_stream(const page_view& page) { return page.header_at[5] & 0x04; }

int64_t page_granule(const page_view& page) {
  uint64_t g = uint64_t{le32(page.header_at + 6)} | uint64_t{le32(page.header_at + 10)} << 32;
  return static_cast<int64_t>(g);
}

int32_t page_serial(const page_view& page) {
  return static_cast<int32_t>(le32(page.header_at + 14));
}

int32_t page_sequence(const page_view& page) {
  return static_cast<int32_t>(le32(page.header_at + 18));
}

uint32_t page_checksum_bytewise(uint32_t crc, const unsigned char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) crc = (crc << 8) ^ page_checksum_table[(crc >> 24) ^ data[i]];
  return crc;
}

uint32_t page_stored_checksum(const page_view& page) {
  return le32(page.header_at + page_checksum_offset);
}

uint32_t page_compute_checksum(const page_view& page) {
  static constexpr unsigned char zeros[4] = {0, 0, 0, 0};
  uint32_t crc = page_checksum(0, page.header_at, page_checksum_offset);
  crc = page_checksum(crc, zeros, 4);
  crc = page_checksum(crc, page.header_at + page_checksum_offset + 4,
                      static_cast<size_t>(page.header_size - page_checksum_offset - 4));
  return page_checksum(crc, page.body_at, static_cast<size_t>(page.body_size));
}

}  // namespace korrin
