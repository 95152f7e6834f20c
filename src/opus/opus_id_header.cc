#include "opus/opus_id_header.h"

#include <cstring>

#include "base/byte_reader.h"

namespace korrin {

int32_t parse_opus_id_header(const unsigned char* packet, int32_t length, opus_id_header* header) {
  if (length <= 18) return 0;
  byte_reader reader{packet, length, 0};
  unsigned char magic[8];
  read_bytes(&reader, magic, 8);
  if (std::memcmp(magic, "OpusHead", 8) != 0) return 0;

  // The length test above guarantees the 19 bytes of the fixed fields.
  unsigned char byte = 0;
  uint16_t u16 = 0;
  uint32_t u32 = 0;
  read_u8(&reader, &byte);
  header->header_version = byte;
  if (byte & 0xF0) return 0;
  read_u8(&reader, &byte);
  header->channel_count = byte;
  if (byte == 0) return 0;
  read_le16(&reader, &u16);
  header->pre_skip = u16;
  read_le32(&reader, &u32);
  header->input_rate = u32;
  read_le16(&reader, &u16);
  header->output_gain = static_cast<int16_t>(u16);
  read_u8(&reader, &byte);
  header->mapping_family = byte;

  if (header->mapping_family == 0) {
    if (header->channel_count > 2) return 0;
    header->stream_count = 1;
    header->coupled_count = header->channel_count > 1 ? 1 : 0;
    header->channel_mapping[0] = 0;
    header->channel_mapping[1] = 1;
  } else {
    if (!read_u8(&reader, &byte) || byte == 0) return 0;
    header->stream_count = byte;
    if (!read_u8(&reader, &byte) || byte > header->stream_count ||
        byte + header->stream_count > 255)
      return 0;
    header->coupled_count = byte;
    const int32_t decoded_channels = header->stream_count + header->coupled_count;
    if (header->mapping_family == 3) {
      // Ambisonics carries a demixing matrix of 16-bit gains, one per output
      // channel and decoded channel, where the other families have their
      // table; the matrix is only skipped, and the table keeps what it held.
      // At most 2 x 255 x 255 bytes, so the size fits in 32 bits.
      if (!skip_bytes(&reader, 2 * header->channel_count * decoded_channels)) return 0;
    } else {
      for (int32_t i = 0; i < header->channel_count; ++i) {
        if (!read_u8(&reader, &header->channel_mapping[i])) return 0;
        if (header->channel_mapping[i] != 255 && header->channel_mapping[i] >= decoded_channels)
          return 0;
      }
    }
  }
  // Versions 0 and 1 define every byte; later minor versions may append.
  if (header->header_version <= 1 && reader.position != length) return 0;
  return 1;
}

}  // namespace korrin
