// FLAC as Ogg carries it, read as it stands: the mapping packet that begins
// the stream (0x7F, "FLAC", the mapping version, the count of header
// packets, "fLaC" and the STREAMINFO block), the header of each metadata
// block, and the header of each audio frame with the two checksums of the
// frame. Pure functions of the bytes, which judge nothing beyond where each
// field lies and whether its value is one the format defines.
#ifndef KORRIN_FLAC_FLAC_FORMAT_H_
#define KORRIN_FLAC_FLAC_FORMAT_H_

#include <cstdint>

namespace korrin {

// Bytes of the mapping packet: 0x7F and "FLAC" (5), the major and minor
// version (2), the header count (2, big-endian), "fLaC" (4), the metadata
// block header (4) and the 34 bytes of STREAMINFO.
inline constexpr int32_t flac_mapping_size = 51;
inline constexpr int32_t flac_mapping_version_at = 5;
inline constexpr int32_t flac_mapping_count_at = 7;
inline constexpr int32_t flac_mapping_signature_at = 9;
inline constexpr int32_t flac_mapping_block_at = 13;
inline constexpr int32_t flac_streaminfo_at = 17;
inline constexpr int32_t flac_streaminfo_size = 34;

// Metadata block types.
inline constexpr int32_t flac_block_streaminfo = 0;
inline constexpr int32_t flac_block_vorbis_comment = 4;
inline constexpr int32_t flac_block_picture = 6;
inline constexpr int32_t flac_block_invalid = 127;

struct flac_streaminfo {
  int32_t min_block_size = 0;
  int32_t max_block_size = 0;
  int32_t min_frame_size = 0;  // 0: not known
  int32_t max_frame_size = 0;  // 0: not known
  int32_t rate = 0;
  int32_t channels = 0;         // 1 to 8
  int32_t bits_per_sample = 0;  // 4 to 32
  int64_t total_samples = 0;    // 0: not known
  uint8_t md5[16] = {};
};

struct flac_mapping {
  int32_t major = 0;
  int32_t minor = 0;
  int32_t header_count = 0;   // header packets after this one; 0: not known
  int32_t has_signature = 0;  // "fLaC" where it belongs
  // The first metadata block's header: its type, last-block flag and length.
  int32_t block_type = 0;
  int32_t block_last = 0;
  int32_t block_length = 0;
  flac_streaminfo streaminfo;
};

// Reads the fields of at[0, size) (a mapping packet from its 0x7F on).
// Returns 1 with *mapping filled, or 0 when the packet is shorter than
// flac_mapping_size or does not begin with 0x7F and "FLAC".
int32_t parse_flac_mapping(const unsigned char* at, int32_t size, flac_mapping* mapping);

// The first STREAMINFO field that is not sound (block sizes 16 to 65535,
// the minimum not above the maximum; frame sizes with the minimum not above
// a known maximum; a rate of 1 to 655350 Hz; 4 to 32 bits per sample), by
// its record name, or null when every field is.
const char* flac_streaminfo_fault(const flac_streaminfo& info);

// A metadata block header: 4 bytes, the last-block flag, 7 bits of type and
// 24 bits of length.
struct flac_block_header {
  int32_t last = 0;
  int32_t type = 0;
  int32_t length = 0;
};
// Reads at[0, 4); returns 0 when size is below 4.
int32_t parse_flac_block_header(const unsigned char* at, int32_t size, flac_block_header* block);

// The checksums of the format: CRC-8 with polynomial x^8 + x^2 + x + 1 over
// the frame header, CRC-16 with polynomial x^16 + x^15 + x^2 + 1 over the
// frame before its footer; both start at 0 and take bytes most significant
// bit first. flac_crc16 takes the fastest of its forms (flac_crc16.h) this
// processor can run, chosen on the first input of 64 bytes or more; a size
// of 0 or less gives 0.
uint8_t flac_crc8(const unsigned char* at, int64_t size);
uint16_t flac_crc16(const unsigned char* at, int64_t size);

// What stops the reading of a frame header.
inline constexpr int32_t flac_frame_whole = 0;
inline constexpr int32_t flac_frame_no_sync = 1;   // no sync code at the start
inline constexpr int32_t flac_frame_reserved = 2;  // a field holds a value the format reserves
inline constexpr int32_t flac_frame_short = 3;     // the packet ends within the header

struct flac_frame_header {
  int32_t fault = flac_frame_whole;
  const char* fault_field = nullptr;  // for flac_frame_reserved: the field, by name
  int32_t variable = 0;               // blocking strategy: 1 when number is a sample number
  int64_t number = 0;                 // the frame number, or the sample number when variable
  int32_t block_size = 0;
  int32_t rate = 0;             // 0: STREAMINFO's
  int32_t channels = 0;         // 1 to 8
  int32_t bits_per_sample = 0;  // 0: STREAMINFO's
  int32_t size = 0;             // bytes of the header, its CRC-8 included
  uint8_t crc8 = 0;             // as stored
};

// Reads the frame header at the start of at[0, size). Returns the fault
// (flac_frame_whole when the header was read in full).
int32_t parse_flac_frame_header(const unsigned char* at, int32_t size, flac_frame_header* header);

}  // namespace korrin

#endif  // KORRIN_FLAC_FLAC_FORMAT_H_
