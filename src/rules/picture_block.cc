/*
 * Walks a picture block front to back with one byte_reader, checking each field as it is read and
 * returning at the first that fails, so the reason names the earliest fault. A length is read
 * before the view it sizes. The views put in the picture point into the caller's block, which has
 * to outlive them. Picture types index a table of names kept here.
 */
#include "rules/picture_block.h"

#include <iterator>

#include "base/byte_reader.h"
#include "base/utf8.h"
#include "rules/comment_field.h"
#include "rules/stream_additions.h"

namespace korrin {
namespace {

constexpr const char* type_names[] = {
    "other",
    "32x32 pixel PNG file icon",
    "other file icon",
    "front cover",
    "back cover",
    "liner notes page",
    "media label",
    "lead artist, lead performer or soloist",
    "artist or performer",
    "conductor",
    "band or orchestra",
    "composer",
    "lyricist or text writer",
    "recording location",
    "during recording",
    "during performance",
    "movie or video screen capture",
    "a bright coloured fish",
    "illustration",
    "band or artist logotype",
    "publisher or studio logotype",
};

}  // namespace

// The bound follows the table's size, so a type past its end gives null instead of reading beyond
// it.
const char* picture_type_name(uint32_t type) {
  return type < std::size(type_names) ? type_names[type] : nullptr;
}

int32_t parse_picture_block(const unsigned char* block, int64_t size, picture_block* picture,
                            std::string* reason) {
  *picture = picture_block{};
  // A null block or a negative size becomes an empty reader, so the first read fails with a
  // reason.
  byte_reader r{block, block != nullptr && size > 0 ? size : 0};
  if (!read_be32(&r, &picture->picture_type)) {
    *reason = "the block ends inside the picture type";
    return 0;
  }
  // 20 is the last index of type_names, so a type accepted here has a name; the two have to change
  // together.
  if (picture->picture_type > 20) {
    *reason = text_printf("picture type %u is not 0 to 20", picture->picture_type);
    return 0;
  }
  if (!read_be32(&r, &picture->mime_size)) {
    *reason = "the block ends inside the MIME type length";
    return 0;
  }
  if (!read_view(&r, picture->mime_size, &picture->mime_at)) {
    *reason = text_printf("MIME type length %u runs past the end of the block", picture->mime_size);
    return 0;
  }
  // An empty MIME type passes, as the loop then has nothing to look at.
  for (uint32_t i = 0; i < picture->mime_size; ++i) {
    const unsigned char c = picture->mime_at[i];
    if (c < 0x20 || c > 0x7E) {
      *reason = text_printf("MIME type byte %u is 0x%02X, not printable ASCII", i, c);
      return 0;
    }
  }
  if (!read_be32(&r, &picture->description_size)) {
    *reason = "the block ends inside the description length";
    return 0;
  }
  if (!read_view(&r, picture->description_size, &picture->description_at)) {
    *reason = text_printf("description length %u runs past the end of the block",
                          picture->description_size);
    return 0;
  }
  if (!utf8_valid(picture->description_at, picture->description_size)) {
    *reason = "the description is not valid UTF-8";
    return 0;
  }
  struct numbered {
    uint32_t* value;
    const char* reason;
  };
  // Rows stand in block order because the loop reads them one after another; swapping two would
  // store the wrong numbers without failing.
  const numbered numbers[] = {
      {&picture->width, "the block ends inside the width"},
      {&picture->height, "the block ends inside the height"},
      {&picture->depth, "the block ends inside the colour depth"},
      {&picture->colors, "the block ends inside the colour count"},
      {&picture->data_size, "the block ends inside the data length"},
  };
  for (const numbered& n : numbers) {
    if (!read_be32(&r, n.value)) {
      *reason = n.reason;
      return 0;
    }
  }
  // The data has to end the block exactly. With a 9-byte MIME type and no description, the fields
  // before the data take 32 + 9 = 41 bytes, so a 141-byte block needs a data length of 100.
  const int64_t remaining = r.size - r.position;
  if (static_cast<int64_t>(picture->data_size) != remaining) {
    *reason = text_printf("data length %u differs from the %lld bytes that remain",
                          picture->data_size, static_cast<long long>(remaining));
    return 0;
  }
  picture->data_at = r.bytes + r.position;
  return 1;
}

}  // namespace korrin
