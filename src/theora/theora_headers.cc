/*
 * Unpacks a Theora identification header into integers: one big-endian loader assembles the
 * multi-byte fields, and shifts and masks split the last two bytes.
 */
#include "theora/theora_headers.h"

namespace korrin {
namespace {

// Does no bounds check, and beyond 4 bytes the earliest ones would be shifted out; 0x01 0x40 gives
// 320.
uint32_t load_be(const unsigned char* at, int32_t bytes) {
  uint32_t value = 0;
  for (int32_t i = 0; i < bytes; ++i) value = (value << 8) | at[i];
  return value;
}

}  // namespace

int32_t parse_theora_id_header(const unsigned char* at, int32_t size, theora_id_header* header) {
  // This one check covers every fixed offset below, up to at[41]. Bytes 0 to 6 are never compared,
  // so a return of 1 does not confirm the signature.
  if (at == nullptr || size < theora_id_header_size) return 0;
  header->version_major = at[7];
  header->version_minor = at[8];
  header->version_revision = at[9];
  header->frame_width_mb = static_cast<int32_t>(load_be(at + 10, 2));
  header->frame_height_mb = static_cast<int32_t>(load_be(at + 12, 2));
  header->picture_width = static_cast<int32_t>(load_be(at + 14, 3));
  header->picture_height = static_cast<int32_t>(load_be(at + 17, 3));
  header->picture_x = at[20];
  header->picture_y = at[21];
  header->frame_rate_numerator = load_be(at + 22, 4);
  header->frame_rate_denominator = load_be(at + 26, 4);
  header->aspect_numerator = static_cast<int32_t>(load_be(at + 30, 3));
  header->aspect_denominator = static_cast<int32_t>(load_be(at + 33, 3));
  header->colour_space = at[36];
  header->nominal_bitrate = static_cast<int32_t>(load_be(at + 37, 3));
  // The last two bytes: QUAL (6 bits), KFGSHIFT (5), PF (2), reserved (3).
  const uint32_t bits = load_be(at + theora_id_bits_at, 2);
  // For example, 0xC0D8 gives quality 48, granule_shift 6, pixel_format 3 and reserved 0.
  header->quality = static_cast<int32_t>(bits >> 10);
  header->granule_shift = static_cast<int32_t>((bits >> 5) & 0x1F);
  header->pixel_format = static_cast<int32_t>((bits >> 3) & 0x03);
  header->reserved = static_cast<int32_t>(bits & 0x07);
  return 1;
}

}  // namespace korrin
