/*
 * Carries one Opus stream's packets to the decode layer when the scan asks for decoding, and hands
 * back what the decoder measured as report fields. A reader exists only where the record has a
 * decode request; for a null reader the calls do nothing. The identification header may leave a
 * demixing matrix, the first audio packet opens the decoder with it, and the stream's end collects
 * the figures. Memory reserved from the request for the header goes back at the header, the first
 * audio packet or the release, whichever comes first.
 */
#include "korrin_check/opus_decode_reader.h"

#include <memory>
#include <new>
#include <vector>

#include "decode/opus_decode.h"
#include "opus/opus_analyser.h"

// Callers size their field arrays by the header's plain number, while opus_decode_reader_end
// refuses any room below the decode layer's own count, so the two must stay equal.
static_assert(korrin::decode_figure_fields_room == korrin::decode_figure_field_count);

namespace korrin {

struct opus_decode_reader {
  // The demixing matrix of a family 3 header, as the header stores it.
  std::vector<unsigned char> demixing;
  int32_t opened = 0;  // the decoder was set up, or tried
  opus_decode* decode = nullptr;
  std::unique_ptr<decode_figure_fields> figures;
  // What the reader holds of the scan's bound for the identification
  // header (opus_decode_reader_id_keep_bytes).
  decode_request* request = nullptr;
  int64_t id_reserved = 0;

  // Clearing id_reserved makes a second call do nothing, so the request gets the bytes back once
  // however many of the callers run.
  void give_id_back() {
    if (id_reserved > 0) give_decode_memory(request, id_reserved);
    id_reserved = 0;
  }
  ~opus_decode_reader() {
    give_id_back();
    close_opus_decode(decode);
  }
};

opus_decode_reader* begin_opus_decode_reader(stream_record* record, int32_t* memory_ran_out) {
  decode_request* request = decode_request_of(*record);
  if (request == nullptr) return nullptr;
  auto* reader = new (std::nothrow) opus_decode_reader;
  if (reader == nullptr) {
    *memory_ran_out = 1;
    return nullptr;
  }
  reader->request = request;
  // All or nothing: 21 + 2 * 255 * 255 = 130071 bytes are taken, or none. With none the reader
  // still works, but asks for no longer read of the header.
  if (request->memory_left >= opus_decode_id_keep_bytes) {
    request->memory_left -= opus_decode_id_keep_bytes;
    reader->id_reserved = opus_decode_id_keep_bytes;
  }
  return reader;
}

int32_t opus_decode_reader_id_keep_bytes(const opus_decode_reader* reader) {
  return reader != nullptr && reader->id_reserved > 0 ? opus_decode_id_keep_bytes : 0;
}

void opus_decode_reader_id_header(opus_decode_reader* reader, stream_record* record,
                                  const packet_view& packet) {
  if (reader == nullptr) return;
  reader->give_id_back();
  opus_stream_stats* stats = opus_stats_of(record);
  if (stats == nullptr || stats->id_header.mapping_family != 3) return;
  // The matrix follows the 21 bytes of the header and its counts.
  constexpr int32_t matrix_at = 21;
  // A family 3 header of 53 bytes leaves 53 - 21 = 32 bytes of matrix; one of 21 or fewer leaves
  // demixing empty.
  if (packet.content_held <= matrix_at) return;
  try {
    reader->demixing.assign(packet.content_at + matrix_at, packet.content_at + packet.content_held);
  } catch (const std::bad_alloc&) {
    record->out_of_memory = 1;
  }
}

void opus_decode_reader_packet(opus_decode_reader* reader, stream_record* record,
                               const packet_view& packet, const page_view& page) {
  if (reader == nullptr) return;
  if (!reader->opened) {
    // Set before anything can fail, so that a set-up that did not succeed is not tried again at
    // each packet.
    reader->opened = 1;
    reader->give_id_back();
    opus_stream_stats* stats = opus_stats_of(record);
    if (stats == nullptr || stats->header_packets != expect_audio) return;
    const opus_id_header& h = stats->id_header;
    opus_decode_header header;
    header.channels = h.channel_count;
    header.pre_skip = h.pre_skip;
    header.output_gain = h.output_gain;
    header.family = h.mapping_family;
    header.streams = h.stream_count;
    header.coupled = h.coupled_count;
    header.mapping = h.channel_mapping;
    header.demixing = reader->demixing.data();
    header.demixing_size = static_cast<int32_t>(reader->demixing.size());
    reader->decode = open_opus_decode(record, header);
    // The matrix is the decoder's now.
    std::vector<unsigned char>().swap(reader->demixing);
  }
  decode_opus_packet(reader->decode, record, packet, page);
}

int32_t opus_decode_reader_end(opus_decode_reader* reader, stream_record* record,
                               report_value* fields, int32_t room) {
  if (reader == nullptr || reader->decode == nullptr || room < decode_figure_field_count) return 0;
  opus_stream_stats* stats = opus_stats_of(record);
  reader->figures.reset(new (std::nothrow) decode_figure_fields);
  if (reader->figures == nullptr || stats == nullptr) {
    record->out_of_memory = 1;
    return 0;
  }
  // The playback samples the granule positions give, as the stream record
  // shows them (playback_samples).
  int64_t playback = -1;
  // With a base of 0, a last position of 48312 and a pre-skip of 312, playback is 48000. A last
  // position of 200 would give -112, which becomes -1, the value for unknown.
  if (stats->granule_base >= 0 && stats->granule_last > 0) {
    playback = stats->granule_last - stats->granule_base - stats->id_header.pre_skip;
    if (playback < 0) playback = -1;
  }
  const int32_t count = finish_opus_decode(reader->decode, record, playback, reader->figures.get());
  for (int32_t i = 0; i < count; ++i) fields[i] = reader->figures->fields[i];
  return count;
}

void release_opus_decode_reader(opus_decode_reader* reader) { delete reader; }

}  // namespace korrin
