#include "base/byte_reader.h"

#include <cstring>

#include "base/byte_order.h"

namespace korrin {
namespace {

// A read of n bytes goes ahead only while position <= size - n.
bool fits(const byte_reader* reader, int64_t n) {
  return n >= 0 && reader->position <= reader->size - n;
}

}  // namespace

int32_t read_u8(byte_reader* reader, unsigned char* value) { return read_bytes(reader, value, 1); }

int32_t read_le16(byte_reader* reader, uint16_t* value) {
  if (!fits(reader, 2)) return 0;
  *value = load_le16(reader->bytes + reader->position);
  reader->position += 2;
  return 1;
}

int32_t read_le32(byte_reader* reader, uint32_t* value) {
  if (!fits(reader, 4)) return 0;
  *value = load_le32(reader->bytes + reader->position);
  reader->position += 4;
  return 1;
}

int32_t read_be32(byte_reader* reader, uint32_t* value) {
  if (!fits(reader, 4)) return 0;
  *value = load_be32(reader->bytes + reader->position);
  reader->position += 4;
  return 1;
}

int32_t read_bytes(byte_reader* reader, unsigned char* destination, int64_t count) {
  if (!fits(reader, count)) return 0;
  if (count > 0) {
    std::memcpy(destination, reader->bytes + reader->position, static_cast<size_t>(count));
  }
  reader->position += count;
  return 1;
}

int32_t read_view(byte_reader* reader, int64_t count, const unsigned char** view) {
  if (!fits(reader, count)) return 0;
  *view = reader->bytes + reader->position;
  reader->position += count;
  return 1;
}

int32_t skip_bytes(byte_reader* reader, int64_t count) {
  if (!fits(reader, count)) return 0;
  reader->position += count;
  return 1;
}

}  // namespace korrin
