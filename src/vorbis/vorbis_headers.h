// The first two header packets of a Vorbis I stream, read as they stand:
// the identification header field by field, and the comment header's
// vendor string and comment list as offsets into the packet. Pure functions
// of the packet's bytes, which judge nothing beyond where each field lies.
#ifndef KORRIN_VORBIS_VORBIS_HEADERS_H_
#define KORRIN_VORBIS_VORBIS_HEADERS_H_

#include <cstdint>
#include <vector>

namespace korrin {

// Bytes of an identification header: the common header (type 1 and
// "vorbis"), version, channels, rate, three bitrates, the block-size byte
// and the byte of the framing bit.
inline constexpr int32_t vorbis_id_header_size = 30;
// Where each field begins within the identification header.
inline constexpr int32_t vorbis_id_version_at = 7;
inline constexpr int32_t vorbis_id_channels_at = 11;
inline constexpr int32_t vorbis_id_rate_at = 12;
inline constexpr int32_t vorbis_id_bitrate_maximum_at = 16;
inline constexpr int32_t vorbis_id_blocksize_at = 28;
inline constexpr int32_t vorbis_id_framing_at = 29;

struct vorbis_id_header {
  uint32_t version = 0;
  int32_t channels = 0;
  uint32_t rate = 0;
  // Signed, as stored; 0 or less means "not given".
  int32_t bitrate_maximum = 0;
  int32_t bitrate_nominal = 0;
  int32_t bitrate_minimum = 0;
  int32_t blocksize_0_exponent = 0;  // the byte's low four bits
  int32_t blocksize_1_exponent = 0;  // its high four bits
  int32_t framing = 0;               // the lowest bit of the last byte
};

// Reads the fields of at[0, size) (an identification header from its type
// byte on). Returns 1 with *header filled, or 0 when the packet is shorter
// than vorbis_id_header_size (*header is then left as it was). at may be
// null when size is 0.
int32_t parse_vorbis_id_header(const unsigned char* at, int32_t size, vorbis_id_header* header);

// Whether the two block-size exponents are in 6..13 with the first not
// above the second.
bool vorbis_blocksizes_sound(const vorbis_id_header& header);

// What stops the walk of a comment header.
inline constexpr int32_t vorbis_comment_whole = 0;          // every field is where it should be
inline constexpr int32_t vorbis_comment_not_header = 1;     // no type 3 and "vorbis"
inline constexpr int32_t vorbis_comment_vendor_length = 2;  // the vendor runs past the packet
inline constexpr int32_t vorbis_comment_count = 3;          // the count is missing or too large
inline constexpr int32_t vorbis_comment_length = 4;         // a comment runs past the packet
inline constexpr int32_t vorbis_comment_framing = 5;        // no framing byte, or its bit is 0

// One byte range of the comment header, from its start.
struct vorbis_span {
  int32_t at = 0;
  int32_t size = 0;
};

// A comment header as far as its fields lie within the packet.
struct vorbis_comment_layout {
  int32_t fault = vorbis_comment_whole;
  int32_t fault_at = -1;  // where the field at fault begins in the packet; -1 if none
  int32_t has_vendor = 0;
  vorbis_span vendor;
  int64_t count = -1;  // the comment count as stored; -1 when not reached
  // Every comment that lies within the packet, in order; a comment list
  // cut short keeps those before the one at fault.
  std::vector<vorbis_span> comments;
};

// Walks at[0, size) (a comment header from its type byte on): the common
// header, the vendor length and string, the comment count, each comment's
// length and bytes, and the framing bit, stopping at the first field that
// is not there. Every length is 32-bit little-endian and unsigned. Returns
// 1, or -1 when memory ran out (layout then holds what was read).
int32_t parse_vorbis_comment_header(const unsigned char* at, int32_t size,
                                    vorbis_comment_layout* layout);

}  // namespace korrin

#endif  // KORRIN_VORBIS_VORBIS_HEADERS_H_
