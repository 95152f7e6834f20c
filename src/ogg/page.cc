#include "ogg/page.h"

#include <cstring>

#include "base/byte_order.h"

namespace korrin {

int32_t page_starts_stream(const page_view& page) { return page.header_at[5] & page_flag_first; }

int32_t page_ends_stream(const page_view& page) { return page.header_at[5] & page_flag_last; }

int64_t page_granule(const page_view& page) {
  return static_cast<int64_t>(load_le64(page.header_at + 6));
}

int32_t page_serial(const page_view& page) {
  return static_cast<int32_t>(load_le32(page.header_at + 14));
}

int32_t page_sequence(const page_view& page) {
  return static_cast<int32_t>(load_le32(page.header_at + 18));
}

uint32_t page_checksum_bytewise(uint32_t crc, const unsigned char* data, size_t size) {
  for (size_t i = 0; i < size; ++i) crc = (crc << 8) ^ page_checksum_table[(crc >> 24) ^ data[i]];
  return crc;
}

uint32_t page_stored_checksum(const page_view& page) {
  return load_le32(page.header_at + page_checksum_offset);
}

uint32_t page_compute_checksum(const page_view& page) {
  // The header goes in one call, copied with its checksum bytes as zero and
  // after enough zero bytes to make its length a multiple of 16: from a zero
  // register, leading zero bytes leave the checksum as it is, and a whole
  // number of 16-byte pieces leaves the fast forms no bytes to finish one at
  // a time. A page is then checked in two calls instead of four.
  alignas(16) unsigned char header[(page_min_header_size + 255 + 15) / 16 * 16];
  uint32_t crc = 0;
  const size_t header_size = static_cast<size_t>(page.header_size);
  if (header_size >= page_checksum_offset + 4 && header_size <= sizeof header) {
    const size_t padded = (header_size + 15) / 16 * 16;
    unsigned char* at = header + (padded - header_size);
    std::memset(header, 0, padded - header_size);
    std::memcpy(at, page.header_at, header_size);
    std::memset(at + page_checksum_offset, 0, 4);
    crc = page_checksum(0, header, padded);
  } else {
    static constexpr unsigned char zeros[4] = {0, 0, 0, 0};
    crc = page_checksum(0, page.header_at, page_checksum_offset);
    crc = page_checksum(crc, zeros, 4);
    crc = page_checksum(crc, page.header_at + page_checksum_offset + 4,
                        header_size - page_checksum_offset - 4);
  }
  return page_checksum(crc, page.body_at, static_cast<size_t>(page.body_size));
}

}  // namespace korrin
