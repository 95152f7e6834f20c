#include "decode/decode_figures.h"

#include "report/values.h"
#include "rules/extended_codes.h"

namespace korrin {
namespace {

finding decode_finding(const stream_record& record, extended_code code) {
  finding found = stream_finding(record, report_code::stream_start);
  found.code = &code_entry(code);
  return found;
}

finding decode_page_finding(const stream_record& record, const page_view& page,
                            extended_code code) {
  finding found = page_finding(record, page, report_code::stream_start);
  found.code = &code_entry(code);
  return found;
}

}  // namespace

void write_decode_figures(const sample_figures& figures, int32_t matches_playback,
                          decode_figure_fields* out) {
  int32_t count = 0;
  out->fields[count++] = integer_value("decoded_samples", figures.decoded_samples);
  if (matches_playback >= 0)
    out->fields[count++] = integer_value("decoded_matches_playback", matches_playback ? 1 : 0);
  out->fields[count++] = real_value("peak_dbfs", peak_dbfs(figures));
  out->fields[count++] = integer_value("clipped_samples", figures.clipped_samples);
  out->fields[count++] =
      real_value("longest_silence_seconds", frames_in_seconds(figures, figures.longest_silence));
  out->fields[count++] = real_value("longest_silence_start_seconds",
                                    frames_in_seconds(figures, figures.longest_silence_start));
  for (int32_t c = 0; c < figures.channels; ++c) out->dc_offset[c] = channel_mean(figures, c);
  out->fields[count++] = real_list_value("dc_offset", out->dc_offset, figures.channels);
  out->count = count;
}

decode_request* decode_request_of(const stream_record& record) {
  if (record.sink == nullptr || record.sink->keeping == nullptr) return nullptr;
  return record.sink->keeping->decode;
}

int32_t take_decode_memory(stream_record* record, decode_request* request, int64_t bytes) {
  if (bytes <= request->memory_left) {
    request->memory_left -= bytes;
    return 1;
  }
  const int32_t stream = record->stream_number;
  const report_value values[] = {integer_value("stream", stream), integer_value("needed", bytes),
                                 integer_value("left", request->memory_left)};
  report_finding(
      record->sink, with_values(decode_finding(*record, extended_code::decode_skipped), values),
      "Note: Stream %d is not decoded: its decoder needs %lld bytes, and the "
      "decoders of the scan may take only %lld more\n",
      stream, static_cast<long long>(bytes), static_cast<long long>(request->memory_left));
  return 0;
}

void give_decode_memory(decode_request* request, int64_t bytes) { request->memory_left += bytes; }

void report_decode_setup(stream_record* record, const char* codec, const char* reason) {
  const int32_t stream = record->stream_number;
  const report_value values[] = {text_value("codec", codec), integer_value("stream", stream),
                                 text_value("reason", reason)};
  report_finding(
      record->sink, with_values(decode_finding(*record, extended_code::decode_setup), values),
      "WARNING: The %s decoder of stream %d cannot be set up: %s\n", codec, stream, reason);
}

void report_decode_packet(stream_record* record, const page_view& page, const char* codec,
                          int64_t packet, const char* error) {
  const int32_t stream = record->stream_number;
  const report_value values[] = {text_value("codec", codec), integer_value("packet", packet),
                                 integer_value("stream", stream), text_value("error", error)};
  report_finding(
      record->sink,
      with_values(decode_page_finding(*record, page, extended_code::decode_packet), values),
      "WARNING: %s packet %lld of stream %d is rejected by the decoder: %s\n", codec,
      static_cast<long long>(packet), stream, error);
}

void report_decode_length(stream_record* record, const page_view& page, const char* codec,
                          int64_t packet, int64_t decoded, int64_t expected) {
  const int32_t stream = record->stream_number;
  const report_value values[] = {text_value("codec", codec), integer_value("packet", packet),
                                 integer_value("stream", stream), integer_value("got", decoded),
                                 integer_value("expected", expected)};
  report_finding(
      record->sink,
      with_values(decode_page_finding(*record, page, extended_code::decode_length), values),
      "WARNING: %s packet %lld of stream %d decodes to %lld samples, not the %lld "
      "its header gives\n",
      codec, static_cast<long long>(packet), stream, static_cast<long long>(decoded),
      static_cast<long long>(expected));
}

void report_decode_md5(stream_record* record) {
  const int32_t stream = record->stream_number;
  const report_value values[] = {integer_value("stream", stream)};
  report_finding(record->sink,
                 with_values(decode_finding(*record, extended_code::decode_md5), values),
                 "WARNING: The decoded samples of FLAC stream %d do not match STREAMINFO's MD5 "
                 "signature\n",
                 stream);
}

void report_figure_limits(stream_record* record, const sample_figures& figures,
                          const decode_request& request) {
  const int32_t stream = record->stream_number;
  if (request.clip_limit >= 0 && figures.clipped_samples > request.clip_limit) {
    const report_value values[] = {integer_value("stream", stream),
                                   integer_value("got", figures.clipped_samples),
                                   integer_value("limit", request.clip_limit)};
    report_finding(record->sink,
                   with_values(decode_finding(*record, extended_code::decode_clipping), values),
                   "WARNING: Stream %d has %lld clipped samples, more than the limit of %lld\n",
                   stream, static_cast<long long>(figures.clipped_samples),
                   static_cast<long long>(request.clip_limit));
  }
  const double silence = frames_in_seconds(figures, figures.longest_silence);
  if (request.silence_limit >= 0 && silence > request.silence_limit) {
    const double start = frames_in_seconds(figures, figures.longest_silence_start);
    const report_value values[] = {integer_value("stream", stream), real_value("seconds", silence),
                                   real_value("start_seconds", start),
                                   real_value("limit", request.silence_limit)};
    report_finding(record->sink,
                   with_values(decode_finding(*record, extended_code::decode_silence), values),
                   "WARNING: Stream %d is silent for %.3f seconds from %.3f seconds, longer than "
                   "the limit of %g\n",
                   stream, silence, start, request.silence_limit);
  }
}

}  // namespace korrin
