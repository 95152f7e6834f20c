/*
 * Turns two raw Vorbis header packets into fields and byte ranges, copying no text. The
 * identification header has a fixed layout, so one length test covers all its loads; the comment
 * header is a chain of lengths, where each field is tested to fit before the position moves past
 * it. A malformed comment header still returns 1, with fault and fault_at telling where the walk
 * stopped.
 */
#include "vorbis/vorbis_headers.h"

#include <cstring>
#include <new>

#include "base/byte_order.h"

namespace korrin {

int32_t parse_vorbis_id_header(const unsigned char* at, int32_t size, vorbis_id_header* header) {
  // Only the length is tested; the type byte and "vorbis" are left to the caller.
  if (at == nullptr || size < vorbis_id_header_size) return 0;
  header->version = load_le32(at + vorbis_id_version_at);
  header->channels = at[vorbis_id_channels_at];
  header->rate = load_le32(at + vorbis_id_rate_at);
  header->bitrate_maximum = static_cast<int32_t>(load_le32(at + vorbis_id_bitrate_maximum_at));
  header->bitrate_nominal = static_cast<int32_t>(load_le32(at + vorbis_id_bitrate_maximum_at + 4));
  header->bitrate_minimum = static_cast<int32_t>(load_le32(at + vorbis_id_bitrate_maximum_at + 8));
  // Vorbis packs bits from the lowest up: blocksize_0 first.
  header->blocksize_0_exponent = at[vorbis_id_blocksize_at] & 0x0F;
  // A byte of 0xB8 gives exponents 8 and 11, so blocks of 256 and 2048 samples.
  header->blocksize_1_exponent = at[vorbis_id_blocksize_at] >> 4;
  header->framing = at[vorbis_id_framing_at] & 0x01;
  return 1;
}

bool vorbis_blocksizes_sound(const vorbis_id_header& header) {
  const int32_t first = header.blocksize_0_exponent;
  const int32_t second = header.blocksize_1_exponent;
  return first >= 6 && first <= 13 && second >= 6 && second <= 13 && first <= second;
}

int32_t parse_vorbis_comment_header(const unsigned char* at, int32_t size,
                                    vorbis_comment_layout* layout) {
  *layout = vorbis_comment_layout{};
  if (at == nullptr || size < 7 || at[0] != 3 || std::memcmp(at + 1, "vorbis", 6) != 0) {
    layout->fault = vorbis_comment_not_header;
    layout->fault_at = 0;
    return 1;
  }
  // Positions and lengths are held in 64 bits: a stored length is up to
  // 2^32 - 1, and a position plus a length never wraps there.
  int64_t position = 7;
  const int64_t end = size;
  if (end - position < 4) {
    layout->fault = vorbis_comment_vendor_length;
    layout->fault_at = static_cast<int32_t>(position);
    return 1;
  }
  const int64_t vendor_length = load_le32(at + position);
  // A length that passes is below size, so the casts to 32 bits lose nothing. With size 20 and
  // position 7 the vendor may take up to 9 bytes.
  if (vendor_length > end - position - 4) {
    layout->fault = vorbis_comment_vendor_length;
    layout->fault_at = static_cast<int32_t>(position);
    return 1;
  }
  layout->has_vendor = 1;
  layout->vendor =
      vorbis_span{static_cast<int32_t>(position + 4), static_cast<int32_t>(vendor_length)};
  position += 4 + vendor_length;
  if (end - position < 4) {
    layout->fault = vorbis_comment_count;
    layout->fault_at = static_cast<int32_t>(position);
    return 1;
  }
  const int64_t count = load_le32(at + position);
  // Stored before the test, so a refused count can still be reported.
  layout->count = count;
  // Each comment takes its 4-byte length at least.
  if (count > (end - position - 4) / 4) {
    layout->fault = vorbis_comment_count;
    layout->fault_at = static_cast<int32_t>(position);
    return 1;
  }
  position += 4;
  try {
    // count is now at most a quarter of the bytes left, which keeps this request in proportion to
    // the packet, and the push_back calls below never reallocate.
    layout->comments.reserve(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  // The count test allowed for empty comments only, so each one is tested again. With 8 bytes left
  // a count of 2 passes, but a first comment of 3 bytes leaves 1, and the second stops the walk
  // with the first kept.
  for (int64_t i = 0; i < count; ++i) {
    if (end - position < 4) {
      layout->fault = vorbis_comment_length;
      layout->fault_at = static_cast<int32_t>(position);
      return 1;
    }
    const int64_t length = load_le32(at + position);
    if (length > end - position - 4) {
      layout->fault = vorbis_comment_length;
      layout->fault_at = static_cast<int32_t>(position);
      return 1;
    }
    layout->comments.push_back(
        vorbis_span{static_cast<int32_t>(position + 4), static_cast<int32_t>(length)});
    position += 4 + length;
  }
  // When the comments end flush with the packet, fault_at equals size.
  if (position >= end || (at[position] & 0x01) == 0) {
    layout->fault = vorbis_comment_framing;
    layout->fault_at = static_cast<int32_t>(position);
  }
  return 1;
}

}  // namespace korrin
