// The picture block that a METADATA_BLOCK_PICTURE comment carries (base64
// of a FLAC picture metadata block without its 4-byte block header).
//
// Layout (every number a big-endian unsigned 32-bit value):
//   picture type (0 to 20)
//   MIME type length L, then L bytes of printable ASCII (0x20 to 0x7E)
//   description length D, then D bytes of UTF-8
//   width, height (pixels), colour depth (bits per pixel),
//   colour count (indexed pictures; 0 otherwise)
//   data length P, then exactly P bytes of picture data, ending the block
#ifndef KORRIN_RULES_PICTURE_BLOCK_H_
#define KORRIN_RULES_PICTURE_BLOCK_H_

#include <cstdint>
#include <string>

namespace korrin {

// A parsed picture block. The views point into the block's bytes and own
// nothing.
struct picture_block {
  uint32_t picture_type = 0;
  const unsigned char* mime_at = nullptr;
  uint32_t mime_size = 0;
  const unsigned char* description_at = nullptr;
  uint32_t description_size = 0;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t depth = 0;
  uint32_t colors = 0;
  const unsigned char* data_at = nullptr;
  uint32_t data_size = 0;
};

// Parses block[0, size). Returns 1 when it is well formed; 0 otherwise, with
// *reason set to a short text that names the offending field, and picture
// holding the fields read before it. Allocates only the reason.
int32_t parse_picture_block(const unsigned char* block, int64_t size, picture_block* picture,
                            std::string* reason);

// The name of a picture type 0 to 20 ("front cover"), or null.
const char* picture_type_name(uint32_t type);

}  // namespace korrin

#endif  // KORRIN_RULES_PICTURE_BLOCK_H_
