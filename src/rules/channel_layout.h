// Channel layouts: which speaker each output channel feeds for mapping
// families 0 and 1, the ambisonic order of families 2 and 3, and the rules
// each family sets on the channel count and the mapping.
#ifndef KORRIN_RULES_CHANNEL_LAYOUT_H_
#define KORRIN_RULES_CHANNEL_LAYOUT_H_

#include <cstdint>

#include "report/finding.h"
#include "report/sink.h"
#include "rules/stream_additions.h"

namespace korrin {

// The layout of family 0 (1 or 2 channels) or family 1 (1 to 8 channels):
// its name ("mono", "stereo", ..., "7.1 surround") and the speaker of each
// output channel in the family's order (LFE last). Returns the number of
// speakers, or 0 when the family and count define no layout (names and
// speakers are then left alone). speakers points to a constant table.
int32_t speaker_layout(int32_t family, int32_t channels, const char** name,
                       const char* const** speakers);

// For an ambisonic channel count C = (n+1)^2 + j, with order n from 0 to 14
// and j 0 or 2 (a non-diegetic stereo pair): returns 1 and sets *order and
// *nondiegetic (0 or 1); returns 0 for any other count.
int32_t ambisonic_order(int32_t channels, int32_t* order, int32_t* nondiegetic);

// Checks an Opus stream's channel layout (nothing when the identification
// header was not parsed, or without facts: another type), reports its
// findings to sink as it meets them and adds these fields:
//   channel_layout (text), speakers (text list)   families 0 and 1, defined counts
//   ambisonic_order, nondiegetic_stereo           families 2 and 3, valid counts
//   demixing_matrix_size (text "CxK", K = N + M),
//   demixing_matrix_bytes                         family 3: 2 x C x (N + M)
// Returns 0, or -1 when memory ran out (added may then be incomplete).
int32_t check_channel_layout(const stream_report& stream, report_sink* sink,
                             stream_additions* added);

}  // namespace korrin

#endif  // KORRIN_RULES_CHANNEL_LAYOUT_H_
