// The codes of the checks only korrin-check makes, with their severities,
// one-line meanings and the published rule each one holds a file to. Their
// origin is "extended"; korrin's own report never shows them.
#ifndef KORRIN_RULES_EXTENDED_CODES_H_
#define KORRIN_RULES_EXTENDED_CODES_H_

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

#include "report/codes.h"
#include "report/finding.h"

namespace korrin {

inline constexpr code_info extended_codes[] = {
    // Loudness tags of the comment header.
    {"opus.r128.invalid", severity_warning,
     "an R128 gain tag whose value is not an integer from -32768 to 32767"},
    {"opus.r128.duplicate", severity_warning,
     "an R128 gain tag that occurs more than once in the comment header"},
    {"opus.replaygain", severity_info, "a REPLAYGAIN_* tag in an Opus comment header"},
    // Channel layouts.
    {"opus.mapping.family1_channels", severity_warning,
     "channel mapping family 1 with more than 8 channels"},
    {"opus.mapping.undefined_family", severity_info,
     "a channel mapping family (4 to 254) that no published standard defines"},
    {"opus.mapping.silent_channel", severity_info,
     "an output channel mapped to silence (entry 255) in family 1 or 2"},
    {"opus.ambisonics.channels", severity_warning,
     "an ambisonic channel count other than (n+1)^2 or (n+1)^2+2 for n from 0 to 14"},
    {"opus.ambisonics.matrix", severity_warning,
     "a family-3 identification header that does not hold its demixing matrix in full"},
    // Cover pictures.
    {"opus.picture.base64", severity_warning,
     "a METADATA_BLOCK_PICTURE value that is not valid base64"},
    {"opus.picture.block", severity_warning,
     "a METADATA_BLOCK_PICTURE whose picture block is not well formed"},
};

// The rule behind each extended code, in the order of extended_codes: where
// it is published, and what it says.
struct code_rule {
  const char* code;
  const char* reference;
  const char* rule;
};

inline constexpr code_rule extended_code_rules[] = {
    {"opus.r128.invalid", "RFC 7845 section 5.2.1",
     "the value is an integer from -32768 to 32767 in ASCII base 10, no whitespace, an optional "
     "leading + or -, leading zeros allowed, at most 6 characters"},
    {"opus.r128.duplicate", "RFC 7845 section 5.2.1",
     "at most one R128_TRACK_GAIN and at most one R128_ALBUM_GAIN per comment header"},
    {"opus.replaygain", "RFC 7845 section 5.2.1",
     "an Opus comment header should not carry REPLAYGAIN_TRACK_GAIN, REPLAYGAIN_TRACK_PEAK, "
     "REPLAYGAIN_ALBUM_GAIN or REPLAYGAIN_ALBUM_PEAK, so no gain is applied twice"},
    {"opus.mapping.family1_channels", "RFC 7845 section 5.1.1.2",
     "family 1 is defined for 1 to 8 channels"},
    {"opus.mapping.undefined_family", "RFC 7845 section 5.1.1.4, RFC 8486 section 3",
     "families 0 to 3 and 255 are defined; 4 to 254 are reserved"},
    {"opus.mapping.silent_channel", "RFC 7845 section 5.1.1",
     "a mapping entry of 255 makes its output channel silent"},
    {"opus.ambisonics.channels", "RFC 8486 sections 3.1 and 3.2",
     "families 2 and 3 carry C = (n+1)^2 + j channels, order n from 0 to 14, j 0 or 2"},
    {"opus.ambisonics.matrix", "RFC 8486 section 3.2",
     "family 3 puts a demixing matrix of 2 x C x (N+M) bytes after the stream counts"},
    {"opus.picture.base64", "RFC 4648 sections 3.3, 3.5 and 4",
     "the base64 alphabet only, a length that is a multiple of 4, padding only at the end, no "
     "bits set after the last byte"},
    {"opus.picture.block", "RFC 9639 section 8.8",
     "picture type 0 to 20, MIME type in printable ASCII, description in UTF-8, width, height, "
     "colour depth and colour count present, data length equal to the bytes that remain"},
};

namespace extended_codes_detail {
constexpr bool same_codes() {
  if (std::size(extended_codes) != std::size(extended_code_rules)) return false;
  for (size_t i = 0; i < std::size(extended_codes); ++i) {
    if (std::string_view(extended_codes[i].code) != extended_code_rules[i].code) return false;
  }
  return true;
}
}  // namespace extended_codes_detail
static_assert(extended_codes_detail::same_codes(),
              "every extended code has its rule, in the same order");

// The entry for code, or null.
inline const code_info* find_extended_code(std::string_view code) {
  for (const code_info& c : extended_codes) {
    if (code == c.code) return &c;
  }
  return nullptr;
}

// The rule behind code, or null when it is not an extended code.
inline const code_rule* extended_code_rule(std::string_view code) {
  for (const code_rule& r : extended_code_rules) {
    if (code == r.code) return &r;
  }
  return nullptr;
}

}  // namespace korrin

#endif  // KORRIN_RULES_EXTENDED_CODES_H_
