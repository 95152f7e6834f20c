// The codes of the checks only korrin-check makes, each one constexpr entry
// of one table with its severity, one-line meaning and the published rule
// it holds a file to. Their origin is "extended"; korrin's own report never
// shows them.
#ifndef KORRIN_RULES_EXTENDED_CODES_H_
#define KORRIN_RULES_EXTENDED_CODES_H_

#include <cstddef>
#include <cstdint>
#include <iterator>

#include "report/codes.h"

namespace korrin {

// The extended codes, in the order of extended_codes.
enum class extended_code : int32_t {
  // Loudness tags of the comment header.
  opus_r128_invalid,
  opus_r128_duplicate,
  opus_replaygain,
  // Channel layouts.
  opus_mapping_family1_channels,
  opus_mapping_undefined_family,
  opus_mapping_silent_channel,
  opus_ambisonics_channels,
  opus_ambisonics_matrix,
  // Cover pictures.
  opus_picture_base64,
  opus_picture_block,
// Vorbis I streams (rules/vorbis_codes.def).
#define KORRIN_VORBIS_CODE(id, ...) id,
#include "rules/vorbis_codes.def"
#undef KORRIN_VORBIS_CODE
// FLAC streams (rules/flac_codes.def).
#define KORRIN_FLAC_CODE(id, ...) id,
#include "rules/flac_codes.def"
#undef KORRIN_FLAC_CODE
// Speex streams (rules/speex_codes.def).
#define KORRIN_SPEEX_CODE(id, ...) id,
#include "rules/speex_codes.def"
#undef KORRIN_SPEEX_CODE
// Ogg Skeleton streams (rules/skeleton_codes.def).
#define KORRIN_SKELETON_CODE(id, ...) id,
#include "rules/skeleton_codes.def"
#undef KORRIN_SKELETON_CODE
// Theora streams (rules/theora_codes.def).
#define KORRIN_THEORA_CODE(id, ...) id,
#include "rules/theora_codes.def"
#undef KORRIN_THEORA_CODE
// Page layout and file naming (rules/layout_codes.def).
#define KORRIN_LAYOUT_CODE(id, ...) id,
#include "rules/layout_codes.def"
#undef KORRIN_LAYOUT_CODE
// The framing of Opus audio packets (rules/opus_packet_codes.def).
#define KORRIN_OPUS_PACKET_CODE(id, ...) id,
#include "rules/opus_packet_codes.def"
#undef KORRIN_OPUS_PACKET_CODE
// The decoded audio of --decode (rules/decode_codes.def).
#define KORRIN_DECODE_CODE(id, ...) id,
#include "rules/decode_codes.def"
#undef KORRIN_DECODE_CODE
  count  // not a code: the number of codes
};

inline constexpr int32_t extended_code_count = static_cast<int32_t>(extended_code::count);

// A row of extended_codes: reference is where the rule is published, rule
// what it says.
constexpr code_info extended_entry(extended_code id, const char* name, int32_t severity,
                                   const char* meaning, const char* reference, const char* rule) {
  return code_row(static_cast<int32_t>(id), origin_extended, name, severity, meaning, reference,
                  rule);
}

inline constexpr code_info extended_codes[] = {
    // Loudness tags of the comment header.
    extended_entry(extended_code::opus_r128_invalid, "opus.r128.invalid", severity_warning,
                   "an R128 gain tag whose value is not an integer from -32768 to 32767",
                   "RFC 7845 section 5.2.1",
                   "the value is an integer from -32768 to 32767 in ASCII base 10, no whitespace, "
                   "an optional leading + or -, leading zeros allowed, at most 6 characters"),
    extended_entry(extended_code::opus_r128_duplicate, "opus.r128.duplicate", severity_warning,
                   "an R128 gain tag that occurs more than once in the comment header",
                   "RFC 7845 section 5.2.1",
                   "at most one R128_TRACK_GAIN and at most one R128_ALBUM_GAIN per comment "
                   "header"),
    extended_entry(extended_code::opus_replaygain, "opus.replaygain", severity_info,
                   "a REPLAYGAIN_* tag in an Opus comment header", "RFC 7845 section 5.2.1",
                   "an Opus comment header should not carry REPLAYGAIN_TRACK_GAIN, "
                   "REPLAYGAIN_TRACK_PEAK, REPLAYGAIN_ALBUM_GAIN or REPLAYGAIN_ALBUM_PEAK, so no "
                   "gain is applied twice"),
    // Channel layouts.
    extended_entry(extended_code::opus_mapping_family1_channels, "opus.mapping.family1_channels",
                   severity_warning, "channel mapping family 1 with more than 8 channels",
                   "RFC 7845 section 5.1.1.2", "family 1 is defined for 1 to 8 channels"),
    extended_entry(extended_code::opus_mapping_undefined_family, "opus.mapping.undefined_family",
                   severity_info,
                   "a channel mapping family (4 to 254) that no published standard defines",
                   "RFC 7845 section 5.1.1.4, RFC 8486 section 3",
                   "families 0 to 3 and 255 are defined; 4 to 254 are reserved"),
    extended_entry(
        extended_code::opus_mapping_silent_channel, "opus.mapping.silent_channel", severity_info,
        "an output channel mapped to silence (entry 255) in family 1 or 2",
        "RFC 7845 section 5.1.1", "a mapping entry of 255 makes its output channel silent"),
    extended_entry(extended_code::opus_ambisonics_channels, "opus.ambisonics.channels",
                   severity_warning,
                   "an ambisonic channel count other than (n+1)^2 or (n+1)^2+2 for n from 0 to 14",
                   "RFC 8486 sections 3.1 and 3.2",
                   "families 2 and 3 carry C = (n+1)^2 + j channels, order n from 0 to 14, j 0 or "
                   "2"),
    extended_entry(
        extended_code::opus_ambisonics_matrix, "opus.ambisonics.matrix", severity_warning,
        "a family-3 identification header that does not hold its demixing matrix in full",
        "RFC 8486 section 3.2",
        "family 3 puts a demixing matrix of 2 x C x (N+M) bytes after the stream counts"),
    // Cover pictures.
    extended_entry(extended_code::opus_picture_base64, "opus.picture.base64", severity_warning,
                   "a METADATA_BLOCK_PICTURE value that is not valid base64",
                   "RFC 4648 sections 3.3, 3.5 and 4",
                   "the base64 alphabet only, a length that is a multiple of 4, padding only at "
                   "the end, no bits set after the last byte"),
    extended_entry(extended_code::opus_picture_block, "opus.picture.block", severity_warning,
                   "a METADATA_BLOCK_PICTURE whose picture block is not well formed",
                   "RFC 9639 section 8.8",
                   "picture type 0 to 20, MIME type in printable ASCII, description in UTF-8, "
                   "width, height, colour depth and colour count present, data length equal to "
                   "the bytes that remain"),
// Vorbis I streams.
#define KORRIN_VORBIS_CODE(id, name, severity, meaning, reference, rule) \
  extended_entry(extended_code::id, name, severity, meaning, reference, rule),
#include "rules/vorbis_codes.def"
#undef KORRIN_VORBIS_CODE
// FLAC streams.
#define KORRIN_FLAC_CODE(id, name, severity, meaning, reference, rule) \
  extended_entry(extended_code::id, name, severity, meaning, reference, rule),
#include "rules/flac_codes.def"
#undef KORRIN_FLAC_CODE
// Speex streams.
#define KORRIN_SPEEX_CODE(id, name, severity, meaning, reference, rule) \
  extended_entry(extended_code::id, name, severity, meaning, reference, rule),
#include "rules/speex_codes.def"
#undef KORRIN_SPEEX_CODE
// Ogg Skeleton streams.
#define KORRIN_SKELETON_CODE(id, name, severity, meaning, reference, rule) \
  extended_entry(extended_code::id, name, severity, meaning, reference, rule),
#include "rules/skeleton_codes.def"
#undef KORRIN_SKELETON_CODE
// Theora streams.
#define KORRIN_THEORA_CODE(id, name, severity, meaning, reference, rule) \
  extended_entry(extended_code::id, name, severity, meaning, reference, rule),
#include "rules/theora_codes.def"
#undef KORRIN_THEORA_CODE
// Page layout and file naming.
#define KORRIN_LAYOUT_CODE(id, name, severity, meaning, reference, rule) \
  extended_entry(extended_code::id, name, severity, meaning, reference, rule),
#include "rules/layout_codes.def"
#undef KORRIN_LAYOUT_CODE
// The framing of Opus audio packets.
#define KORRIN_OPUS_PACKET_CODE(id, name, severity, meaning, reference, rule) \
  extended_entry(extended_code::id, name, severity, meaning, reference, rule),
#include "rules/opus_packet_codes.def"
#undef KORRIN_OPUS_PACKET_CODE
// The decoded audio of --decode.
#define KORRIN_DECODE_CODE(id, name, severity, meaning, reference, rule) \
  extended_entry(extended_code::id, name, severity, meaning, reference, rule),
#include "rules/decode_codes.def"
#undef KORRIN_DECODE_CODE
};

static_assert(std::size(extended_codes) == static_cast<size_t>(extended_code_count),
              "one row per extended code");
static_assert(code_table_is_sound(extended_codes, origin_extended),
              "row i of extended_codes holds code i, with its reference and rule");

// The entry of an extended code.
constexpr const code_info& code_entry(extended_code id) {
  return extended_codes[static_cast<size_t>(id)];
}

}  // namespace korrin

#endif  // KORRIN_RULES_EXTENDED_CODES_H_
