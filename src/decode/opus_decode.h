// korrin-check's --decode of one Opus stream through libopus: the
// multistream decoder set up from the identification header (the
// projection decoder for mapping family 3), every audio packet decoded and
// its length held to its TOC, pre-skip and end trimming applied as a player
// applies them, the output gain by the decoder, and the samples' figures.
#ifndef KORRIN_DECODE_OPUS_DECODE_H_
#define KORRIN_DECODE_OPUS_DECODE_H_

#include <cstdint>

#include "decode/decode_figures.h"
#include "ogg/packet_assembler.h"
#include "ogg/page.h"
#include "stream/stream_record.h"

namespace korrin {

// What the decoder is set up from: the identification header's fields.
// mapping holds channels entries (families other than 3); demixing the
// family 3 matrix as the header stores it (demixing_size bytes). Both are
// read only during open_opus_decode.
struct opus_decode_header {
  int32_t channels = 0;
  int32_t pre_skip = 0;
  int32_t output_gain = 0;  // in 1/256 dB
  int32_t family = 0;
  int32_t streams = 0;
  int32_t coupled = 0;
  const unsigned char* mapping = nullptr;
  const unsigned char* demixing = nullptr;
  int32_t demixing_size = 0;
};

struct opus_decode;

// Sets up the decode of the record's stream, taking its memory from the
// scan's decode request. Returns null when the scan decodes nothing, and
// after a decode.skipped or decode.setup finding to record->sink when the
// decoder would pass the memory bound or libopus refuses the header (the
// stream is then not decoded); null too, with record->out_of_memory set,
// when memory ran out.
opus_decode* open_opus_decode(stream_record* record, const opus_decode_header& header);

// Decodes one audio packet (null decode: nothing). A packet libopus
// rejects is a decode.packet finding naming opus_strerror's words, one that
// decodes to another length than its TOC gives a decode.length finding;
// either way the decode goes on with the next packet. A packet read only in
// part (packet.content_held) is not decoded and is a decode.packet finding.
// The packets of the page that ends the stream are trimmed to its granule
// position.
void decode_opus_packet(opus_decode* decode, stream_record* record, const packet_view& packet,
                        const page_view& page);

// At the stream's end: the figures into out (their storage), and the
// limits' warnings to record->sink. playback_samples is what the granule
// positions give (-1: none, and decoded_matches_playback is left out).
// Returns the number of fields written (0 for a null decode).
int32_t finish_opus_decode(opus_decode* decode, stream_record* record, int64_t playback_samples,
                           decode_figure_fields* out);

// Frees the decoder and gives its memory back to the scan's request. A
// null decode is ignored. The request must still be alive (the stream ends
// before its scan does).
void close_opus_decode(opus_decode* decode);

}  // namespace korrin

#endif  // KORRIN_DECODE_OPUS_DECODE_H_
