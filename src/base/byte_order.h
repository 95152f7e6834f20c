// Fixed-width unsigned values read from bytes in a stated byte order, one
// byte at a time, so the result never depends on the host's order or on the
// alignment of the bytes. Ogg and Opus store their numbers little-endian;
// the picture block of a cover and the checksum's slicing tables take them
// big-endian. Each reads exactly its width from p, which must hold that many
// bytes.
#ifndef KORRIN_BASE_BYTE_ORDER_H_
#define KORRIN_BASE_BYTE_ORDER_H_

#include <cstdint>

namespace korrin {

inline uint16_t load_le16(const unsigned char* p) {
  return static_cast<uint16_t>(uint32_t{p[0]} | uint32_t{p[1]} << 8);
}

inline uint32_t load_le32(const unsigned char* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

inline uint64_t load_le64(const unsigned char* p) {
  return uint64_t{load_le32(p)} | uint64_t{load_le32(p + 4)} << 32;
}

inline uint32_t load_be32(const unsigned char* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | uint32_t{p[3]};
}

inline uint64_t load_be64(const unsigned char* p) {
  return uint64_t{load_be32(p)} << 32 | load_be32(p + 4);
}

}  // namespace korrin

#endif  // KORRIN_BASE_BYTE_ORDER_H_
