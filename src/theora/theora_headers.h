// The identification header of a Theora stream, read as it stands, field
// by field (big-endian, as Theora packs its bits from the highest down).
// A pure function of the packet's bytes, which judges nothing.
#ifndef KORRIN_THEORA_THEORA_HEADERS_H_
#define KORRIN_THEORA_THEORA_HEADERS_H_

#include <cstdint>

namespace korrin {

// Bytes of an identification header: 0x80 and "theora", then 35 bytes of
// fields.
inline constexpr int32_t theora_id_header_size = 42;
inline constexpr int32_t theora_id_version_at = 7;
inline constexpr int32_t theora_id_frame_size_at = 10;
inline constexpr int32_t theora_id_picture_at = 14;
inline constexpr int32_t theora_id_frame_rate_at = 22;
inline constexpr int32_t theora_id_aspect_at = 30;
inline constexpr int32_t theora_id_bits_at = 40;

struct theora_id_header {
  int32_t version_major = 0;            // VMAJ
  int32_t version_minor = 0;            // VMIN
  int32_t version_revision = 0;         // VREV
  int32_t frame_width_mb = 0;           // FMBW, in macroblocks of 16 pixels
  int32_t frame_height_mb = 0;          // FMBH
  int32_t picture_width = 0;            // PICW, in pixels
  int32_t picture_height = 0;           // PICH
  int32_t picture_x = 0;                // PICX
  int32_t picture_y = 0;                // PICY
  uint32_t frame_rate_numerator = 0;    // FRN
  uint32_t frame_rate_denominator = 0;  // FRD
  int32_t aspect_numerator = 0;         // PARN
  int32_t aspect_denominator = 0;       // PARD
  int32_t colour_space = 0;             // CS
  int32_t nominal_bitrate = 0;          // NOMBR
  int32_t quality = 0;                  // QUAL
  int32_t granule_shift = 0;            // KFGSHIFT
  int32_t pixel_format = 0;             // PF
  int32_t reserved = 0;                 // the three reserved bits
};

// Reads the fields of at[0, size) (an identification header from its type
// byte on). Returns 1 with *header filled, or 0 when the packet is shorter
// than theora_id_header_size (*header is then left as it was). at may be
// null when size is 0.
int32_t parse_theora_id_header(const unsigned char* at, int32_t size, theora_id_header* header);

}  // namespace korrin

#endif  // KORRIN_THEORA_THEORA_HEADERS_H_
