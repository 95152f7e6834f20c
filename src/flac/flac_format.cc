/*
 * Turns the big-endian bit fields of an Ogg FLAC mapping packet, a metadata block header and an
 * audio frame's header into plain structs. The mapping parser hands the embedded block header to
 * the block-header parser and only extracts STREAMINFO; whether its values are plausible is a
 * separate question, put to flac_streaminfo_fault. Likewise the frame parser stores the CRC-8 it
 * finds but does not compare it with flac_crc8. Nothing is kept between calls: the one shared
 * object is a constant table.
 */
#include "flac/flac_format.h"

#include <cstring>

namespace korrin {
namespace {

int32_t be16(const unsigned char* at) { return (int32_t{at[0]} << 8) | at[1]; }
int32_t be24(const unsigned char* at) {
  return (int32_t{at[0]} << 16) | (int32_t{at[1]} << 8) | at[2];
}

// The table of the frame header's CRC-8, made once at compile time: it
// covers a few bytes, so one lookup per byte serves. crc8[b] is the CRC-8 of
// the byte b.
struct crc_tables {
  uint8_t crc8[256] = {};
  constexpr crc_tables() {
    for (int32_t byte = 0; byte < 256; ++byte) {
      uint32_t c8 = static_cast<uint32_t>(byte);
      // Each round shifts one bit out at the top and, if it was 1, reduces by x^8 + x^2 + x + 1
      // (0x07 once the top term is dropped). Byte 0x01 reaches 0x80 after seven rounds and 0x07
      // after the eighth, so crc8[1] is 0x07.
      for (int32_t bit = 0; bit < 8; ++bit)
        c8 = (c8 & 0x80) != 0 ? ((c8 << 1) ^ 0x07) & 0xFF : (c8 << 1) & 0xFF;
      crc8[byte] = static_cast<uint8_t>(c8);
    }
  }
};
constexpr crc_tables tables;

}  // namespace

// Returns 0, leaving *mapping untouched, only for a short packet or a wrong first five bytes. The
// version, the "fLaC" signature and the block's type and length are recorded as found, so a return
// of 1 does not vouch for them. The size test must stay first: it guards the fixed-offset reads.
int32_t parse_flac_mapping(const unsigned char* at, int32_t size, flac_mapping* mapping) {
  if (size < flac_mapping_size || at[0] != 0x7F || std::memcmp(at + 1, "FLAC", 4) != 0) return 0;
  flac_mapping m;
  m.major = at[flac_mapping_version_at];
  m.minor = at[flac_mapping_version_at + 1];
  m.header_count = be16(at + flac_mapping_count_at);
  m.has_signature = std::memcmp(at + flac_mapping_signature_at, "fLaC", 4) == 0 ? 1 : 0;
  flac_block_header block;
  parse_flac_block_header(at + flac_mapping_block_at, 4, &block);
  m.block_type = block.type;
  m.block_last = block.last;
  m.block_length = block.length;
  const unsigned char* s = at + flac_streaminfo_at;
  flac_streaminfo& info = m.streaminfo;
  info.min_block_size = be16(s);
  info.max_block_size = be16(s + 2);
  info.min_frame_size = be24(s + 4);
  info.max_frame_size = be24(s + 7);
  // 20 bits of rate, 3 of channels minus one, 5 of bits per sample minus
  // one, 36 of total samples.
  info.rate = (int32_t{s[10]} << 12) | (int32_t{s[11]} << 4) | (s[12] >> 4);
  // With s[12] = 0x42 and s[13] = 0xF0, channels is 1 + 1 = 2 and bits_per_sample is 15 + 1 = 16.
  info.channels = ((s[12] >> 1) & 0x07) + 1;
  info.bits_per_sample = (((s[12] & 0x01) << 4) | (s[13] >> 4)) + 1;
  // The bytes are widened before shifting because the 36-bit total does not fit in 32 bits.
  info.total_samples = (int64_t{s[13] & 0x0F} << 32) | (int64_t{s[14]} << 24) |
                       (int64_t{s[15]} << 16) | (int64_t{s[16]} << 8) | s[17];
  std::memcpy(info.md5, s + 18, sizeof info.md5);
  *mapping = m;
  return 1;
}

// Names the first field that fails, in the order tested, or returns null. A max_frame_size of 0
// means unknown, so it sets no bound on the minimum.
const char* flac_streaminfo_fault(const flac_streaminfo& info) {
  if (info.min_block_size < 16) return "min_block_size";
  if (info.max_block_size < 16 || info.max_block_size < info.min_block_size)
    return "max_block_size";
  if (info.max_frame_size != 0 && info.min_frame_size > info.max_frame_size)
    return "min_frame_size";
  // The 20-bit field can hold more than 655350, which is the most a frame header can express
  // (65535 tens of Hz).
  if (info.rate == 0 || info.rate > 655350) return "rate";
  if (info.bits_per_sample < 4) return "bits_per_sample";
  return nullptr;
}

// The length is not checked against size, since only the four header bytes need be present.
int32_t parse_flac_block_header(const unsigned char* at, int32_t size, flac_block_header* block) {
  if (size < 4) return 0;
  block->last = (at[0] & 0x80) != 0 ? 1 : 0;
  block->type = at[0] & 0x7F;
  block->length = be24(at + 1);
  return 1;
}

uint8_t flac_crc8(const unsigned char* at, int64_t size) {
  uint8_t crc = 0;
  for (int64_t i = 0; i < size; ++i) crc = tables.crc8[crc ^ at[i]];
  return crc;
}

// Every exit goes through done, so *header is filled even on a fault: fields decoded before it
// keep their values, later ones their defaults.
int32_t parse_flac_frame_header(const unsigned char* at, int32_t size, flac_frame_header* header) {
  flac_frame_header h;
  auto done = [header, &h](int32_t fault, const char* field) {
    h.fault = fault;
    h.fault_field = field;
    *header = h;
    return fault;
  };
  // The 14-bit sync code, a reserved bit and the blocking strategy.
  if (size < 2 || at[0] != 0xFF || (at[1] & 0xFC) != 0xF8) return done(flac_frame_no_sync, nullptr);
  // Four fixed bytes and the first byte of the number, which are read below without further
  // checks.
  if (size < 5) return done(flac_frame_short, nullptr);
  if ((at[1] & 0x02) != 0) return done(flac_frame_reserved, "reserved_bit");
  h.variable = at[1] & 0x01;
  const int32_t block_code = at[2] >> 4;
  const int32_t rate_code = at[2] & 0x0F;
  const int32_t channel_code = at[3] >> 4;
  const int32_t bits_code = (at[3] >> 1) & 0x07;
  if (block_code == 0) return done(flac_frame_reserved, "block_size");
  if (rate_code == 15) return done(flac_frame_reserved, "rate");
  if (channel_code > 10) return done(flac_frame_reserved, "channels");
  if (bits_code == 3) return done(flac_frame_reserved, "bits_per_sample");
  if ((at[3] & 0x01) != 0) return done(flac_frame_reserved, "reserved_bit");
  // Codes 8 to 10 are the left/side, right/side and mid/side forms of stereo.
  h.channels = channel_code < 8 ? channel_code + 1 : 2;
  // Code 0 leaves 0 here, meaning that the header defers to STREAMINFO.
  static constexpr int32_t bits_by_code[8] = {0, 8, 12, 0, 16, 20, 24, 32};
  h.bits_per_sample = bits_by_code[bits_code];
  // The coded number: a first byte of n leading 1 bits (not 1) and n - 1
  // bytes of 10xxxxxx; a frame number takes at most 6 bytes, a sample
  // number 7.
  int32_t pos = 4;
  const int32_t lead = at[pos];
  int32_t extra = 0;
  int64_t value = 0;
  if (lead < 0x80) {
    value = lead;
  } else if (lead < 0xC0 || lead == 0xFF) {
    return done(flac_frame_reserved, "number");
  } else {
    int32_t ones = 0;
    while (ones < 8 && (lead & (0x80 >> ones)) != 0) ++ones;
    extra = ones - 1;
    // The bits below the leading ones start the value: for 0xC4 0x80, ones is 2, value starts at
    // 4, and the loop below makes it 4 * 64 + 0 = 256.
    value = ones == 7 ? 0 : lead & (0x7F >> ones);
  }
  if (extra > (h.variable ? 6 : 5)) return done(flac_frame_reserved, "number");
  if (pos + 1 + extra > size) return done(flac_frame_short, nullptr);
  for (int32_t i = 1; i <= extra; ++i) {
    if ((at[pos + i] & 0xC0) != 0x80) return done(flac_frame_reserved, "number");
    value = (value << 6) | (at[pos + i] & 0x3F);
  }
  h.number = value;
  pos += 1 + extra;
  // The block size and the rate, from their codes or from the bytes after
  // the number.
  if (block_code == 6 || block_code == 7) {
    const int32_t bytes = block_code == 6 ? 1 : 2;
    if (pos + bytes > size) return done(flac_frame_short, nullptr);
    // Stored minus one, so two bytes of 0xFFFF give 65536.
    h.block_size = (bytes == 1 ? at[pos] : be16(at + pos)) + 1;
    pos += bytes;
  } else if (block_code == 1) {
    h.block_size = 192;
  } else if (block_code <= 5) {
    h.block_size = 576 << (block_code - 2);
  } else {
    h.block_size = 256 << (block_code - 8);
  }
  static constexpr int32_t rate_by_code[12] = {0,     88200, 176400, 192000, 8000,  16000,
                                               22050, 24000, 32000,  44100,  48000, 96000};
  if (rate_code >= 12) {
    const int32_t bytes = rate_code == 12 ? 1 : 2;
    if (pos + bytes > size) return done(flac_frame_short, nullptr);
    const int32_t stored = bytes == 1 ? at[pos] : be16(at + pos);
    // Code 12 stores kHz, 13 Hz and 14 tens of Hz.
    h.rate = rate_code == 12 ? stored * 1000 : rate_code == 13 ? stored : stored * 10;
    pos += bytes;
  } else {
    h.rate = rate_by_code[rate_code];
  }
  if (pos + 1 > size) return done(flac_frame_short, nullptr);
  h.crc8 = at[pos];
  // Counts the CRC-8 byte itself, so the checksum covers the first size - 1 bytes.
  h.size = pos + 1;
  return done(flac_frame_whole, nullptr);
}

}  // namespace korrin
