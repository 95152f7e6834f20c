// A cursor over a byte range for reading fixed-width fields: no read goes
// past the end, and a read that would leaves everything as it was, so a
// parser tests each result and never an offset of its own.
#ifndef KORRIN_BASE_BYTE_READER_H_
#define KORRIN_BASE_BYTE_READER_H_

#include <cstdint>

namespace korrin {

// Reads bytes[position, size). Owns nothing; bytes may be null when size is
// 0.
struct byte_reader {
  const unsigned char* bytes = nullptr;
  int64_t size = 0;
  int64_t position = 0;  // never exceeds size
};

// Each returns 1 when the field was read (or passed over, or its bytes
// taken as a view) and moves position past it, or 0 when fewer bytes remain
// than it needs, or count is negative, which leaves the destination and
// position unchanged. Multi-byte numbers are unsigned, in the byte order the
// name says. The bounds test is done in 64 bits, so no size or count can
// overflow it.
int32_t read_u8(byte_reader* reader, unsigned char* value);
int32_t read_le16(byte_reader* reader, uint16_t* value);
int32_t read_le32(byte_reader* reader, uint32_t* value);
int32_t read_be32(byte_reader* reader, uint32_t* value);
// Copies count bytes to destination (nothing when count is 0).
int32_t read_bytes(byte_reader* reader, unsigned char* destination, int64_t count);
// Sets *view to the next count bytes, in place: valid as long as the bytes.
int32_t read_view(byte_reader* reader, int64_t count, const unsigned char** view);
int32_t skip_bytes(byte_reader* reader, int64_t count);

}  // namespace korrin

#endif  // KORRIN_BASE_BYTE_READER_H_
