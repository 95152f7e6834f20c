/*
 * Reads the two kinds of Skeleton packet by loading little-endian values at fixed offsets into
 * plain structs, with no state kept between calls. Each parser compares the size with the bytes it
 * is about to load before it loads them. The fisbone parser only locates the message header
 * fields; searching their text is a separate call that takes the span it found.
 */
#include "skeleton/skeleton_headers.h"

#include "base/byte_order.h"

namespace korrin {
namespace {

uint16_t load_le16_at(const unsigned char* at) {
  return static_cast<uint16_t>(at[0] | (at[1] << 8));
}

// The halves are joined as unsigned values, so the shift cannot overflow a signed type; eight
// bytes of 0xFF come out as -1.
int64_t load_le64_signed(const unsigned char* at) {
  const uint64_t low = load_le32(at);
  const uint64_t high = load_le32(at + 4);
  return static_cast<int64_t>(low | (high << 32));
}

}  // namespace

int32_t parse_skeleton_fishead(const unsigned char* at, int32_t size, skeleton_fishead* head) {
  if (at == nullptr || size < skeleton_fishead_version_at + 4) return -1;
  head->version_major = load_le16_at(at + skeleton_fishead_version_at);
  head->version_minor = load_le16_at(at + skeleton_fishead_version_at + 2);
  // The longer size holds for version 4 as a whole: a version 4 packet of 64 bytes returns 0 with
  // its times unread.
  const int32_t wanted =
      head->version_major == 4 ? skeleton_fishead_size_4 : skeleton_fishead_size_3;
  if (size < wanted) return 0;
  head->presentation_numerator = load_le64_signed(at + skeleton_fishead_presentation_at);
  head->presentation_denominator = load_le64_signed(at + skeleton_fishead_presentation_at + 8);
  head->basetime_numerator = load_le64_signed(at + skeleton_fishead_basetime_at);
  head->basetime_denominator = load_le64_signed(at + skeleton_fishead_basetime_at + 8);
  return wanted;
}

int32_t parse_skeleton_fisbone(const unsigned char* at, int32_t size, skeleton_fisbone* bone) {
  if (at == nullptr || size < skeleton_fisbone_fixed_size) return 0;
  bone->fields_offset = load_le32(at + skeleton_fisbone_fields_offset_at);
  bone->serial = load_le32(at + skeleton_fisbone_serial_at);
  bone->header_packets = load_le32(at + 16);
  bone->granulerate_numerator = load_le64_signed(at + skeleton_fisbone_granulerate_at);
  bone->granulerate_denominator = load_le64_signed(at + skeleton_fisbone_granulerate_at + 8);
  bone->basegranule = load_le64_signed(at + 36);
  bone->preroll = load_le32(at + 44);
  bone->granuleshift = at[48];
  // The offset counts from the field that holds it; 64 bits hold the sum.
  const int64_t fields_at = int64_t{skeleton_fisbone_fields_offset_at} + bone->fields_offset;
  // Fields that begin right at the packet's end are empty, not out of range: an offset of 44 in a
  // packet of 52 bytes gives fields_at 52 and fields_size 0.
  if (fields_at <= size) {
    bone->fields_at = static_cast<int32_t>(fields_at);
    bone->fields_size = static_cast<int32_t>(size - fields_at);
  } else {
    bone->fields_at = -1;
    bone->fields_size = 0;
  }
  return 1;
}

bool skeleton_fields_have_content_type(const unsigned char* at, int32_t size) {
  // Kept in lower case because the packet's letters are folded to lower case before the
  // comparison.
  static const char name[] = "content-type:";
  constexpr int32_t name_size = static_cast<int32_t>(sizeof name) - 1;
  bool line_start = true;
  for (int32_t i = 0; i < size; ++i) {
    // The size test keeps at[i + k] inside the fields for each k of the name.
    if (line_start && size - i >= name_size) {
      int32_t k = 0;
      while (k < name_size) {
        unsigned char c = at[i + k];
        if (c >= 'A' && c <= 'Z') c = static_cast<unsigned char>(c - 'A' + 'a');
        if (c != static_cast<unsigned char>(name[k])) break;
        ++k;
      }
      if (k == name_size) return true;
    }
    line_start = at[i] == '\n';
  }
  return false;
}

}  // namespace korrin
