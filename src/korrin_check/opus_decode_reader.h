// The --decode part of korrin-check's reader of Opus audio packets
// (opus_audio.h): what it keeps of a stream between the identification
// header and the stream's end, and how it hands the packets to the decode
// layer's Opus decoder.
#ifndef KORRIN_KORRIN_CHECK_OPUS_DECODE_READER_H_
#define KORRIN_KORRIN_CHECK_OPUS_DECODE_READER_H_

#include <cstdint>

#include "ogg/packet_assembler.h"
#include "ogg/page.h"
#include "report/finding.h"
#include "stream/stream_record.h"

namespace korrin {

struct opus_decode_reader;

// The most fields opus_decode_reader_end writes.
inline constexpr int32_t decode_figure_fields_room = 7;

// Of the identification header, the bytes read for the decoder: the
// largest family 3 header (a matrix of 255 by 255 gains) whole.
inline constexpr int32_t opus_decode_id_keep_bytes = 21 + 2 * 255 * 255;

// The reader of a stream whose scan decodes (decode_request_of), or null
// (nothing to do; memory_ran_out set when it could not be allocated).
opus_decode_reader* begin_opus_decode_reader(stream_record* record, int32_t* memory_ran_out);

// How far the stream's identification header is to be read: as far as
// opus_decode_id_keep_bytes while the scan's decode bound holds that much
// for the reader (taken from it until the header is read, or the stream
// ends before), else 0 (as far as the parser reads; a family 3 header that
// spans pages then has no matrix for the decoder). So streams side by side
// whose headers never end cannot hold more than the bound. 0 for null.
int32_t opus_decode_reader_id_keep_bytes(const opus_decode_reader* reader);

// The identification header, parsed into the stream's statistics; packet
// as read (the family 3 demixing matrix is kept from it).
void opus_decode_reader_id_header(opus_decode_reader* reader, stream_record* record,
                                  const packet_view& packet);

// Each audio packet; the decoder is set up at the first.
void opus_decode_reader_packet(opus_decode_reader* reader, stream_record* record,
                               const packet_view& packet, const page_view& page);

// At the stream's end: the figures' fields into fields (room entries at
// most), valid until the reader is released. Returns how many.
int32_t opus_decode_reader_end(opus_decode_reader* reader, stream_record* record,
                               report_value* fields, int32_t room);

// Frees the reader and its decoder. Null is ignored.
void release_opus_decode_reader(opus_decode_reader* reader);

}  // namespace korrin

#endif  // KORRIN_KORRIN_CHECK_OPUS_DECODE_READER_H_
