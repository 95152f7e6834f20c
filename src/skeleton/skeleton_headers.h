// The packets of an Ogg Skeleton stream, read as they stand: the fishead
// packet's version and times, and a fisbone packet's fields and message
// header fields. Pure functions of the packet's bytes, which judge nothing
// beyond where each field lies.
#ifndef KORRIN_SKELETON_SKELETON_HEADERS_H_
#define KORRIN_SKELETON_SKELETON_HEADERS_H_

#include <cstdint>

namespace korrin {

// Bytes of a fishead packet: "fishead\0", the version, two times as
// numerator and denominator and 20 bytes of UTC time (64, Skeleton 3);
// Skeleton 4 adds the segment length and the content's byte offset (80).
inline constexpr int32_t skeleton_fishead_size_3 = 64;
inline constexpr int32_t skeleton_fishead_size_4 = 80;
inline constexpr int32_t skeleton_fishead_version_at = 8;
inline constexpr int32_t skeleton_fishead_presentation_at = 12;
inline constexpr int32_t skeleton_fishead_basetime_at = 28;

struct skeleton_fishead {
  int32_t version_major = 0;
  int32_t version_minor = 0;
  int64_t presentation_numerator = 0;
  int64_t presentation_denominator = 0;
  int64_t basetime_numerator = 0;
  int64_t basetime_denominator = 0;
};

// Reads the version at[8, 12) and, when the packet holds them, the two
// times. Returns the bytes the packet's major version asks for (80 for 4,
// else 64: a version not published is held to the shorter) when the packet
// holds them all, 0 when it holds at
// least the version but not the rest (the version alone is then filled),
// -1 when it is shorter than the version. at may be null when size is 0.
int32_t parse_skeleton_fishead(const unsigned char* at, int32_t size, skeleton_fishead* head);

// Bytes of a fisbone packet before its message header fields:
// "fisbone\0", the offset to the fields, serial, header packet count,
// granule rate, base granule, preroll, granule shift and 3 bytes of padding.
inline constexpr int32_t skeleton_fisbone_fixed_size = 52;
inline constexpr int32_t skeleton_fisbone_fields_offset_at = 8;
inline constexpr int32_t skeleton_fisbone_serial_at = 12;
inline constexpr int32_t skeleton_fisbone_granulerate_at = 20;

struct skeleton_fisbone {
  uint32_t fields_offset = 0;  // from byte 8, as stored
  uint32_t serial = 0;
  uint32_t header_packets = 0;
  int64_t granulerate_numerator = 0;
  int64_t granulerate_denominator = 0;
  int64_t basegranule = 0;
  uint32_t preroll = 0;
  int32_t granuleshift = 0;
  // Where the message header fields begin and how many bytes they take;
  // fields_at is -1 when the stored offset points past the packet.
  int32_t fields_at = -1;
  int32_t fields_size = 0;
};

// Reads a fisbone packet. Returns 1 with *bone filled, or 0 when the packet
// is shorter than skeleton_fisbone_fixed_size (*bone is then left as it
// was). at may be null when size is 0.
int32_t parse_skeleton_fisbone(const unsigned char* at, int32_t size, skeleton_fisbone* bone);

// Whether the message header fields at[0, size) hold a Content-Type field:
// a line that begins with "Content-Type:", the name in any case.
bool skeleton_fields_have_content_type(const unsigned char* at, int32_t size);

}  // namespace korrin

#endif  // KORRIN_SKELETON_SKELETON_HEADERS_H_
