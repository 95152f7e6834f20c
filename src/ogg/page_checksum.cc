// Faster forms of the page checksum. Each must give the result of
// page_checksum_bytewise, the table definition, on every input.
#include <cstring>

#include "ogg/page.h"

namespace korrin {
namespace {

// slicing_tables[k][i]: the register after byte i followed by k zero bytes.
struct slicing_tables_t {
  uint32_t t[8][256];
};

constexpr slicing_tables_t make_slicing_tables() {
  slicing_tables_t s{};
  for (int i = 0; i < 256; ++i) s.t[0][i] = page_checksum_table[i];
  for (int k = 1; k < 8; ++k)
    for (int i = 0; i < 256; ++i) {
      uint32_t prev = s.t[k - 1][i];
      s.t[k][i] = (prev << 8) ^ page_checksum_table[prev >> 24];
    }
  return s;
}

constexpr slicing_tables_t slicing = make_slicing_tables();

}  // namespace

// Eight bytes a step: the register is folded into the first four bytes, and
// each of the eight bytes is looked up in the table that shifts it past the
// bytes that follow it.
uint32_t page_checksum_slicing(uint32_t crc, const unsigned char* data, size_t size) {
  const auto& t = slicing.t;
  while (size >= 8) {
    uint32_t w = crc ^ (uint32_t{data[0]} << 24 | uint32_t{data[1]} << 16 |
                        uint32_t{data[2]} << 8 | uint32_t{data[3]});
    crc = t[7][w >> 24] ^ t[6][(w >> 16) & 0xFF] ^ t[5][(w >> 8) & 0xFF] ^ t[4][w & 0xFF] ^
          t[3][data[4]] ^ t[2][data[5]] ^ t[1][data[6]] ^ t[0][data[7]];
    data += 8;
    size -= 8;
  }
  return page_checksum_bytewise(crc, data, size);
}

uint32_t page_checksum(uint32_t crc, const unsigned char* data, size_t size) {
  return page_checksum_slicing(crc, data, size);
}

}  // namespace korrin
