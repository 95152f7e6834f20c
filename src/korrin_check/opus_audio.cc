#include "korrin_check/opus_audio.h"

#include <nettle/sha2.h>

#include <cstdint>
#include <memory>
#include <new>

#include "base/hex_digits.h"
#include "korrin_check/opus_decode_reader.h"
#include "korrin_check/opus_packet_check.h"
#include "opus/opus_analyser.h"
#include "report/values.h"

namespace korrin {
namespace {

// The digest's room, taken only when the record shows audio_sha256, so that
// a stream costs no more than its packet check where it does not: a file
// of many streams holds one state for each.
struct opus_audio_digest {
  sha256_ctx context;
  char hex[2 * SHA256_DIGEST_SIZE] = {};
};

struct opus_audio_state {
  // audio_sha256: every packet after the two headers, in stream order, each
  // as its length in 4 bytes little-endian and then its bytes. Not given
  // when a packet was longer than the bytes read of it, or when the
  // program shows no stream record (comment_keeping::record_digests), in
  // which case digest is null.
  int32_t digest_whole = 1;
  std::unique_ptr<opus_audio_digest> digest;
  // The record's fields, taken at the stream's end when it has any.
  std::unique_ptr<report_value[]> fields;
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
  if (state->digest != nullptr && state->digest_whole) {
    const uint32_t size = static_cast<uint32_t>(packet.content_size);
    const uint8_t length[4] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                               static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
    sha256_update(&state->digest->context, sizeof length, length);
    if (packet.content_size > 0)
      sha256_update(&state->digest->context, static_cast<size_t>(packet.content_size),
                    packet.content_at);
  }
}

void end_stream(void* context, stream_record* record) {
  auto* state = static_cast<opus_audio_state*>(context);
  opus_stream_stats* stats = opus_stats_of(record);
  if (stats == nullptr) return;
  // A stream whose headers were not both read has no audio to digest.
  const bool digested =
      state->digest != nullptr && state->digest_whole && stats->header_packets == expect_audio;
  const int32_t room =
      (digested ? 1 : 0) + (state->decode != nullptr ? decode_figure_fields_room : 0);
  if (room == 0) return;
  state->fields.reset(new (std::nothrow) report_value[static_cast<size_t>(room)]);
  if (state->fields == nullptr) {
    record->out_of_memory = 1;
    return;
  }
  int32_t count = 0;
  if (digested) {
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&state->digest->context, sizeof digest, digest);
    char* hex = state->digest->hex;
    for (size_t i = 0; i < sizeof digest; ++i) {
      hex[2 * i] = lower_hex_digit(digest[i] >> 4);
      hex[2 * i + 1] = lower_hex_digit(digest[i]);
    }
    state->fields[count++] = text_value("audio_sha256", hex, sizeof state->digest->hex);
  }
  count += opus_decode_reader_end(state->decode, record, state->fields.get() + count, room - count);
  stats->audio_reader.fields = state->fields.get();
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
  if (keeping == nullptr || keeping->record_digests) {
    state->digest.reset(new (std::nothrow) opus_audio_digest);
    if (state->digest == nullptr) {
      record->out_of_memory = 1;
      delete state;
      return;
    }
    sha256_init(&state->digest->context);
  }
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
