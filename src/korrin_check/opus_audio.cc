#include "korrin_check/opus_audio.h"

#include <nettle/sha2.h>

#include <cstdint>
#include <new>

#include "base/hex_digits.h"
#include "korrin_check/opus_decode_reader.h"
#include "korrin_check/opus_packet_check.h"
#include "opus/opus_analyser.h"
#include "report/values.h"

namespace korrin {
namespace {

struct opus_audio_state {
  // audio_sha256: every packet after the two headers, in stream order, each
  // as its length in 4 bytes little-endian and then its bytes. Not given
  // when a packet was longer than the bytes read of it, or when the
  // program shows no stream record (comment_keeping::record_digests).
  int32_t digest_audio = 1;
  int32_t digest_whole = 1;
  sha256_ctx digest;
  char digest_hex[2 * SHA256_DIGEST_SIZE] = {};
  report_value fields[1 + decode_figure_fields_room];
  opus_packet_check framing;
  opus_decode_reader* decode = nullptr;  // --decode
};

void read_id_header(void* context, stream_record* record, const packet_view& packet) {
  opus_decode_reader_id_header(static_cast<opus_audio_state*>(context)->decode, record, packet);
}

void read_packet(void* context, stream_record* record, const packet_view& packet,
                 const page_view& page) {
  auto* state = static_cast<opus_audio_state*>(context);
  check_opus_packet(&state->framing, record, packet, page);
  opus_decode_reader_packet(state->decode, record, packet, page);
  if (packet.content_held < packet.content_size) state->digest_whole = 0;
  if (state->digest_audio && state->digest_whole) {
    const uint32_t size = static_cast<uint32_t>(packet.content_size);
    const uint8_t length[4] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                               static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
    sha256_update(&state->digest, sizeof length, length);
    if (packet.content_size > 0)
      sha256_update(&state->digest, static_cast<size_t>(packet.content_size), packet.content_at);
  }
}

void end_stream(void* context, stream_record* record) {
  auto* state = static_cast<opus_audio_state*>(context);
  opus_stream_stats* stats = opus_stats_of(record);
  if (stats == nullptr) return;
  int32_t count = 0;
  // A stream whose headers were not both read has no audio to digest.
  if (state->digest_audio && state->digest_whole && stats->header_packets == expect_audio) {
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&state->digest, sizeof digest, digest);
    for (size_t i = 0; i < sizeof digest; ++i) {
      state->digest_hex[2 * i] = lower_hex_digit(digest[i] >> 4);
      state->digest_hex[2 * i + 1] = lower_hex_digit(digest[i]);
    }
    state->fields[count++] =
        text_value("audio_sha256", state->digest_hex, sizeof state->digest_hex);
  }
  count += opus_decode_reader_end(state->decode, record, state->fields + count,
                                  decode_figure_fields_room);
  stats->audio_reader.fields = state->fields;
  stats->audio_reader.field_count = count;
}

void release_state(void* context) {
  auto* state = static_cast<opus_audio_state*>(context);
  release_opus_decode_reader(state->decode);
  delete state;
}

}  // namespace

void attach_opus_audio_reader(stream_record* record) {
  opus_stream_stats* stats = opus_stats_of(record);
  if (stats == nullptr) return;
  auto* state = new (std::nothrow) opus_audio_state;
  if (state == nullptr) {
    record->out_of_memory = 1;
    return;
  }
  const comment_keeping* keeping = record->sink != nullptr ? record->sink->keeping : nullptr;
  state->digest_audio = keeping == nullptr || keeping->record_digests;
  sha256_init(&state->digest);
  opus_audio_reader& reader = stats->audio_reader;
  reader.on_packet = read_packet;
  reader.on_end = end_stream;
  reader.release = release_state;
  reader.state = state;
  reader.keep_bytes = opus_audio_keep_bytes;
  state->decode = begin_opus_decode_reader(record, &record->out_of_memory);
  if (state->decode != nullptr) {
    reader.on_id_header = read_id_header;
    reader.id_keep_bytes = opus_decode_reader_id_keep_bytes(state->decode);
  }
}

}  // namespace korrin
