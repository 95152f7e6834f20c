// The framing of an Opus packet (RFC 6716 section 3.2): the TOC byte's
// frame count code, the frame lengths, code 3's frame count byte and
// padding, checked against the requirements R1 to R7 of RFC 6716 section
// 3.4; and of an Ogg Opus packet of several elementary streams (RFC 7845
// section 5.1.1), each stream's packet, every one but the last in the
// self-delimiting framing of RFC 6716 Appendix B.
//
// Frame lengths (section 3.2.1) take one byte, 0 to 251, or two: a first
// byte b0 of 252 to 255 and a second b1, for b1 * 4 + b0 (at most 1275).
//   code 0  TOC, one frame of the remaining bytes
//   code 1  TOC, two frames of equal length, half the remaining bytes each
//   code 2  TOC, the first frame's length, the first frame, the second
//           frame of the remaining bytes
//   code 3  TOC, count byte (bit 7 v: VBR; bit 6 p: padding; bits 0-5 M:
//           the frame count), padding lengths when p (each byte 0 to 254
//           adds that many bytes of padding and ends the run; 255 adds 254
//           and another byte follows), for VBR the lengths of the first M-1
//           frames, the frames (CBR: of equal length, the bytes left
//           divided by M), then the padding bytes.
// The self-delimiting framing adds one length after the others: code 0's
// frame, code 1's shared frame length, code 2's second frame, code 3 CBR's
// shared frame length, code 3 VBR's last frame; the packet then ends after
// its padding, and the next stream's packet begins there.
#ifndef KORRIN_RULES_OPUS_FRAMING_H_
#define KORRIN_RULES_OPUS_FRAMING_H_

#include <cstdint>

namespace korrin {

// The longest frame a length can code, and the most audio a packet holds
// (120 ms at 48 kHz).
inline constexpr int32_t opus_frame_bytes_max = 1275;
inline constexpr int32_t opus_packet_samples_max = 5760;

// opus_framing_fault::requirement of a later elementary stream's packet
// whose duration is not the first's: RFC 7845 section 5.1.1 has every
// Opus packet of one Ogg packet last as long.
inline constexpr int32_t opus_framing_duration = 8;

// The first requirement a packet fails, and where.
struct opus_framing_fault {
  // 1 to 7 for R1 to R7, opus_framing_duration for a later stream's
  // packet of another duration; 0 when the packet is well formed.
  int32_t requirement = 0;
  // The elementary stream whose packet fails (0 for the first) and the
  // byte of the whole packet where that stream's packet begins.
  int32_t elementary_stream = 0;
  int32_t elementary_at = 0;
  // The byte of the whole packet where the fault was found: the first
  // byte that is missing, or the first byte of the field that is wrong
  // (for a duration, the stream's TOC byte).
  int32_t fault_at = 0;
  // For opus_framing_duration, the samples at 48 kHz of the stream's
  // packet and of the first stream's; 0 otherwise.
  int32_t samples = 0;
  int32_t first_samples = 0;
};

// The samples at 48 kHz of one frame of the packet whose TOC byte is toc.
constexpr int32_t opus_toc_frame_samples(unsigned char toc) {
  const int32_t config = toc >> 3;
  if (config < 12) return (config & 3) == 3 ? 2880 : 480 << (config & 3);  // SILK-only
  if (config < 16) return (config & 1) ? 960 : 480;                        // hybrid
  return 120 << (config & 3);                                              // CELT-only
}

// Whether a packet of streams elementary streams whose first byte is toc
// and whose length is size is well formed by these alone, as most are: one
// stream, code 0 or 1, its frames within their bounds. false says nothing.
constexpr bool opus_framing_plainly_sound(unsigned char toc, int32_t size, int32_t streams) {
  if (streams > 1 || size < 1) return false;
  const int32_t frames_bytes = size - 1;
  switch (toc & 3) {
    case 0:
      return frames_bytes <= opus_frame_bytes_max;
    case 1:
      return frames_bytes % 2 == 0 && frames_bytes <= 2 * opus_frame_bytes_max;
    default:
      return false;
  }
}

// Checks the packet data[0, size) of streams elementary streams (1 for a
// mapping family 0 stream; the identification header's stream count
// otherwise), of which the first held bytes can be read (held may be less
// than size for a packet read only in part; it is taken as at most size).
// Every stream's packet is checked in turn up to the first fault, each
// after the first also for its duration against the first's: a stream
// that fails leaves the streams after it unchecked, since their packets
// begin where it ends. Returns 0 when the packet is well formed, 1 when
// *fault names the first requirement failed, -1 when the check needs a byte
// past the bytes held (then *fault is left as it was). Allocates nothing;
// a null fault is taken as a place of no interest.
int32_t check_opus_framing(const unsigned char* data, int32_t held, int32_t size, int32_t streams,
                           opus_framing_fault* fault);

}  // namespace korrin

#endif  // KORRIN_RULES_OPUS_FRAMING_H_
