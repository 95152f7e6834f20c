#include "scan/content_magic.h"

#include <cstring>

namespace korrin {
namespace {

bool begins_with(const unsigned char* head, int32_t size, int32_t at, const char* magic) {
  const int32_t length = static_cast<int32_t>(std::strlen(magic));
  return at >= 0 && size - at >= length && std::memcmp(head + at, magic, length) == 0;
}

// An MPEG audio frame header (ISO/IEC 11172-3, 13818-3): 11 sync bits, a
// version other than the reserved 01, a layer other than the reserved 00
// (which ADTS uses), a bitrate index other than 1111 and a sample rate index
// other than the reserved 11.
bool mpeg_audio_frame(const unsigned char* head, int32_t size) {
  if (size < 4 || head[0] != 0xFF || (head[1] & 0xE0) != 0xE0) return false;
  const int version = (head[1] >> 3) & 3;
  const int layer = (head[1] >> 1) & 3;
  const int bitrate = head[2] >> 4;
  const int rate = (head[2] >> 2) & 3;
  return version != 1 && layer != 0 && bitrate != 15 && rate != 3;
}

// An EBML variable-length number at *at (RFC 8794 section 4): its length is
// one more than the leading zero bits of its first byte, at most 8. With
// keep_marker the marker bit stays (as element IDs are written). Returns
// false when it does not fit in size.
bool read_vint(const unsigned char* head, int32_t size, int32_t* at, bool keep_marker,
               uint64_t* value) {
  if (*at >= size || head[*at] == 0) return false;
  int32_t length = 1;
  while ((head[*at] & (0x80 >> (length - 1))) == 0) ++length;
  if (size - *at < length) return false;
  uint64_t v = keep_marker ? head[*at] : head[*at] & (0xFFu >> length);
  for (int32_t i = 1; i < length; ++i) v = (v << 8) | head[*at + i];
  *at += length;
  *value = v;
  return true;
}

// The DocType of the EBML header that begins head (its ID 1A 45 DF A3 is
// checked by the caller): "webm", "matroska", or "ebml" for another or one
// that cannot be read within head.
const char* ebml_doc_type(const unsigned char* head, int32_t size) {
  int32_t at = 4;
  uint64_t header_size = 0;
  if (!read_vint(head, size, &at, false, &header_size)) return "ebml";
  while (at < size) {
    uint64_t id = 0;
    uint64_t length = 0;
    if (!read_vint(head, size, &at, true, &id) || !read_vint(head, size, &at, false, &length))
      return "ebml";
    if (length > static_cast<uint64_t>(size - at)) return "ebml";
    if (id == 0x4282) {
      // A string, perhaps padded with NULs.
      const int32_t n = static_cast<int32_t>(length);
      int32_t used = 0;
      while (used < n && head[at + used] != 0) ++used;
      if (used == 4 && std::memcmp(head + at, "webm", 4) == 0) return "webm";
      if (used == 8 && std::memcmp(head + at, "matroska", 8) == 0) return "matroska";
      return "ebml";
    }
    at += static_cast<int32_t>(length);
  }
  return "ebml";
}

}  // namespace

const char* content_of(const unsigned char* head, int32_t size) {
  if (size <= 0) return "empty";
  if (begins_with(head, size, 0, "ID3") && size >= 4 && head[3] != 0xFF) return "mp3_id3v2";
  if (begins_with(head, size, 0, "fLaC")) return "flac";
  if (begins_with(head, size, 0, "RIFF") && begins_with(head, size, 8, "WAVE")) return "wav";
  if (begins_with(head, size, 0, "\x1A\x45\xDF\xA3")) return ebml_doc_type(head, size);
  if (begins_with(head, size, 4, "ftyp")) return "mp4";
  if (begins_with(head, size, 0, "FORM") &&
      (begins_with(head, size, 8, "AIFF") || begins_with(head, size, 8, "AIFC")))
    return "aiff";
  if (mpeg_audio_frame(head, size)) return "mp3";
  return "unknown";
}

}  // namespace korrin
