/*
 * Finds the fields of a Speex stream's two leading packets without copying any text: the header's
 * integers are loaded from fixed offsets, and the comment packet is walked length by length into
 * byte ranges. The ranges count from the packet's start, so they are of use only beside the same
 * bytes. Each stored length is checked against what is left before it is followed, and the first
 * that does not fit ends the walk.
 */
#include "speex/speex_headers.h"

#include <cstring>
#include <new>

#include "base/byte_order.h"

namespace korrin {
namespace {

int32_t load_field(const unsigned char* at, int32_t offset) {
  return static_cast<int32_t>(load_le32(at + offset));
}

}  // namespace

int32_t parse_speex_header(const unsigned char* at, int32_t size, speex_header* header) {
  if (at == nullptr || size < speex_header_size) return 0;
  // Without a NUL in its 20 bytes the string fills the field; the search never goes past the
  // field.
  const void* nul = std::memchr(at + speex_version_string_at, 0, speex_version_string_size);
  header->version_string_size = nul == nullptr
                                    ? speex_version_string_size
                                    : static_cast<int32_t>(static_cast<const unsigned char*>(nul) -
                                                           (at + speex_version_string_at));
  header->version_id = load_field(at, speex_version_id_at);
  header->header_size = load_field(at, speex_header_size_at);
  header->rate = load_field(at, speex_rate_at);
  header->mode = load_field(at, speex_mode_at);
  header->mode_bitstream_version = load_field(at, speex_mode_bitstream_version_at);
  header->channels = load_field(at, speex_channels_at);
  header->bitrate = load_field(at, speex_bitrate_at);
  header->frame_size = load_field(at, speex_frame_size_at);
  header->vbr = load_field(at, speex_vbr_at);
  header->frames_per_packet = load_field(at, speex_frames_per_packet_at);
  header->extra_headers = load_field(at, speex_extra_headers_at);
  return 1;
}

int32_t speex_mode_frame_size(int32_t mode) {
  if (mode < 0 || mode > 2) return 0;
  return 160 << mode;
}

int32_t parse_speex_comment_packet(const unsigned char* at, int32_t size,
                                   speex_comment_layout* layout) {
  *layout = speex_comment_layout{};
  // Positions and lengths are held in 64 bits: a stored length is up to
  // 2^32 - 1, and a position plus a length never wraps there.
  int64_t position = 0;
  const int64_t end = at == nullptr || size < 0 ? 0 : size;
  if (end - position < 4) {
    layout->fault = speex_comment_vendor_length;
    layout->fault_at = 0;
    return 1;
  }
  const int64_t vendor_length = load_le32(at);
  if (vendor_length > end - 4) {
    layout->fault = speex_comment_vendor_length;
    layout->fault_at = 0;
    return 1;
  }
  layout->has_vendor = 1;
  layout->vendor = speex_span{4, static_cast<int32_t>(vendor_length)};
  position = 4 + vendor_length;
  if (end - position < 4) {
    layout->fault = speex_comment_count;
    layout->fault_at = static_cast<int32_t>(position);
    return 1;
  }
  const int64_t count = load_le32(at + position);
  // Stored before it is judged, so that a count refused below can still be read from the layout.
  layout->count = count;
  // Each comment takes its 4-byte length at least.
  if (count > (end - position - 4) / 4) {
    layout->fault = speex_comment_count;
    layout->fault_at = static_cast<int32_t>(position);
    return 1;
  }
  position += 4;
  try {
    // The test above also bounds this reserve by the packet's size: with 20 bytes left after the
    // count, 5 comments pass and 6 are refused.
    layout->comments.reserve(static_cast<size_t>(count));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  for (int64_t i = 0; i < count; ++i) {
    // -1 stands for a length field that is itself cut off, so the one test below covers both a
    // missing length and one that is too long.
    const int64_t length = end - position < 4 ? -1 : int64_t{load_le32(at + position)};
    if (length < 0 || length > end - position - 4) {
      layout->fault = speex_comment_length;
      layout->fault_at = static_cast<int32_t>(position);
      return 1;
    }
    layout->comments.push_back(
        speex_span{static_cast<int32_t>(position + 4), static_cast<int32_t>(length)});
    position += 4 + length;
  }
  return 1;
}

}  // namespace korrin
