// What the extended checks read about one Opus stream: the identification
// header's fields, the user comments and where the two headers end. Taken
// from the stream's end record, or set directly (tests, fuzzing).
#ifndef KORRIN_RULES_STREAM_FACTS_H_
#define KORRIN_RULES_STREAM_FACTS_H_

#include <cstdint>
#include <vector>

#include "report/finding.h"

namespace korrin {

struct stream_facts {
  int32_t stream_number = 0;
  uint32_t serial = 0;
  // The identification header was parsed; the next seven fields hold it.
  int32_t has_id_header = 0;
  int32_t channels = 0;
  int32_t output_gain_q78 = 0;  // -32768 to 32767
  int32_t mapping_family = 0;
  int32_t stream_count = 0;
  int32_t coupled_count = 0;
  // One entry per output channel (families other than 0 and 3).
  std::vector<int32_t> channel_mapping;
  // Family 3: bytes of demixing matrix the header holds after its counts,
  // or -1 when not known. A header the parser accepted holds the matrix in
  // full: 2 x channels x (stream_count + coupled_count) bytes.
  int64_t demixing_matrix_bytes = -1;
  // The comment header was parsed; comments views its user comments in
  // header order. The views own nothing (see stream_report).
  int32_t has_comment_header = 0;
  std::vector<text_span> comments;
  int64_t id_header_offset = -1;
  int64_t comment_header_offset = -1;
  // Playback length in samples at 48 kHz; -1 when the stream has none.
  int64_t playback_samples = -1;
};

// Fills facts from the fields of an Opus stream's end record, by name (see
// stream_report). A field that is missing leaves its default; the header is
// taken as parsed when "channels" is present, the comment header when
// "comments" is. facts views the record's texts, so it is valid only while
// the record is. Returns 1 for an Opus stream, 0 for any other type (facts
// then holds only the stream's number and serial), -1 when memory ran out.
int32_t stream_facts_from_report(const stream_report& report, stream_facts* facts);

}  // namespace korrin

#endif  // KORRIN_RULES_STREAM_FACTS_H_
