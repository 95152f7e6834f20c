// The first two packets of a Speex stream in Ogg, read as they stand: the
// 80-byte header field by field, and the comment packet's vendor string and
// comment list as offsets into the packet. Pure functions of the packet's
// bytes, which judge nothing beyond where each field lies.
#ifndef KORRIN_SPEEX_SPEEX_HEADERS_H_
#define KORRIN_SPEEX_SPEEX_HEADERS_H_

#include <cstdint>
#include <vector>

namespace korrin {

// Bytes of a Speex header: "Speex   ", the 20-byte version string, and
// thirteen 32-bit little-endian fields.
inline constexpr int32_t speex_header_size = 80;
// Where each field begins within the header.
inline constexpr int32_t speex_version_string_at = 8;
inline constexpr int32_t speex_version_string_size = 20;
inline constexpr int32_t speex_version_id_at = 28;
inline constexpr int32_t speex_header_size_at = 32;
inline constexpr int32_t speex_rate_at = 36;
inline constexpr int32_t speex_mode_at = 40;
inline constexpr int32_t speex_mode_bitstream_version_at = 44;
inline constexpr int32_t speex_channels_at = 48;
inline constexpr int32_t speex_bitrate_at = 52;
inline constexpr int32_t speex_frame_size_at = 56;
inline constexpr int32_t speex_vbr_at = 60;
inline constexpr int32_t speex_frames_per_packet_at = 64;
inline constexpr int32_t speex_extra_headers_at = 68;

// The fields as stored; every one is signed, as Speex stores them.
struct speex_header {
  int32_t version_string_size = 0;  // bytes of the version string before its first NUL
  int32_t version_id = 0;
  int32_t header_size = 0;
  int32_t rate = 0;
  int32_t mode = 0;
  int32_t mode_bitstream_version = 0;
  int32_t channels = 0;
  int32_t bitrate = 0;  // -1 when not given
  int32_t frame_size = 0;
  int32_t vbr = 0;
  int32_t frames_per_packet = 0;
  int32_t extra_headers = 0;
};

// Reads the fields of at[0, size) (a Speex header from "Speex   " on).
// Returns 1 with *header filled, or 0 when the packet is shorter than
// speex_header_size (*header is then left as it was). at may be null when
// size is 0.
int32_t parse_speex_header(const unsigned char* at, int32_t size, speex_header* header);

// The frame size a mode codes: 160 samples narrowband (0), 320 wideband
// (1), 640 ultra-wideband (2); 0 for any other mode.
int32_t speex_mode_frame_size(int32_t mode);

// What stops the walk of a comment packet.
inline constexpr int32_t speex_comment_whole = 0;          // every field is where it should be
inline constexpr int32_t speex_comment_vendor_length = 1;  // the vendor runs past the packet
inline constexpr int32_t speex_comment_count = 2;          // the count is missing or too large
inline constexpr int32_t speex_comment_length = 3;         // a comment runs past the packet

// One byte range of the comment packet, from its start.
struct speex_span {
  int32_t at = 0;
  int32_t size = 0;
};

// A comment packet as far as its fields lie within the packet.
struct speex_comment_layout {
  int32_t fault = speex_comment_whole;
  int32_t fault_at = -1;  // where the field at fault begins in the packet; -1 if none
  int32_t has_vendor = 0;
  speex_span vendor;
  int64_t count = -1;  // the comment count as stored; -1 when not reached
  // Every comment that lies within the packet, in order.
  std::vector<speex_span> comments;
};

// Walks at[0, size) (a comment packet: Vorbis comments with neither the
// Vorbis common header nor the framing bit): the vendor length and string,
// the comment count, each comment's length and bytes, stopping at the first
// field that is not there. Bytes after the last comment are allowed, as
// encoders pad the packet. Returns 1, or -1 when memory ran out (layout then
// holds what was read).
int32_t parse_speex_comment_packet(const unsigned char* at, int32_t size,
                                   speex_comment_layout* layout);

}  // namespace korrin

#endif  // KORRIN_SPEEX_SPEEX_HEADERS_H_
