#include "decode/opus_decode.h"

#include <opus/opus.h>
#include <opus/opus_multistream.h>
#include <opus/opus_projection.h>

#include <cstring>
#include <memory>
#include <new>

namespace korrin {

namespace {

// The longest packet RFC 6716 allows: 120 ms at 48 kHz.
constexpr int32_t max_frame = 5760;

}  // namespace

struct opus_decode {
  decode_request* request = nullptr;
  int64_t memory_taken = 0;
  OpusMSDecoder* multistream = nullptr;
  OpusProjectionDecoder* projection = nullptr;
  std::unique_ptr<float[]> samples;  // max_frame frames
  int32_t channels = 0;
  int32_t pre_skip = 0;
  // Frames the decoder gave, before pre-skip and trimming.
  int64_t position = 0;
  // The granule position less the frames decoded up to it, from the first
  // page with one (-1 until then): what an end-of-stream granule position
  // is counted from.
  int64_t granule_base = -1;
  sample_figures figures;

  ~opus_decode() {
    if (multistream != nullptr) opus_multistream_decoder_destroy(multistream);
    if (projection != nullptr) opus_projection_decoder_destroy(projection);
  }
};

opus_decode* open_opus_decode(stream_record* record, const opus_decode_header& header) {
  decode_request* request = decode_request_of(*record);
  if (request == nullptr) return nullptr;
  const int32_t channels = header.channels;
  int32_t streams = header.streams;
  int32_t coupled = header.coupled;
  unsigned char mapping[255];
  if (channels < 1 || channels > 255) {
    report_decode_setup(record, "Opus", "a channel count of 0");
    return nullptr;
  }
  if (header.family == 0) {
    // Family 0 is one stream, coupled for two channels, mapped in order.
    streams = 1;
    coupled = channels - 1;
    mapping[0] = 0;
    mapping[1] = 1;
  } else if (header.family != 3) {
    std::memcpy(mapping, header.mapping, static_cast<size_t>(channels));
  }
  const bool projected = header.family == 3;
  const int32_t decoder_size = projected
                                   ? opus_projection_decoder_get_size(channels, streams, coupled)
                                   : opus_multistream_decoder_get_size(streams, coupled);
  if (decoder_size <= 0) {
    report_decode_setup(record, "Opus", opus_strerror(OPUS_BAD_ARG));
    return nullptr;
  }
  const int64_t bytes = int64_t{decoder_size} + int64_t{max_frame} * channels * 4 +
                        (projected ? header.demixing_size : 0) +
                        static_cast<int64_t>(sizeof(opus_decode));
  if (!take_decode_memory(record, request, bytes)) return nullptr;
  std::unique_ptr<opus_decode> decode(new (std::nothrow) opus_decode);
  float* samples = new (std::nothrow) float[static_cast<size_t>(max_frame) * channels];
  if (decode == nullptr || samples == nullptr) {
    delete[] samples;
    give_decode_memory(request, bytes);
    record->out_of_memory = 1;
    return nullptr;
  }
  decode->request = request;
  decode->memory_taken = bytes;
  decode->samples.reset(samples);
  decode->channels = channels;
  decode->pre_skip = header.pre_skip;
  int error = OPUS_OK;
  if (projected) {
    // libopus takes the matrix as the header stores it, and reads it
    // whole: a header whose matrix is shorter is refused before.
    const int32_t matrix = 2 * channels * (streams + coupled);
    if (header.demixing == nullptr || header.demixing_size < matrix) {
      report_decode_setup(record, "Opus", "the demixing matrix is not there whole");
      close_opus_decode(decode.release());
      return nullptr;
    }
    decode->projection =
        opus_projection_decoder_create(48000, channels, streams, coupled,
                                       const_cast<unsigned char*>(header.demixing), matrix, &error);
    if (decode->projection != nullptr && error == OPUS_OK)
      error = opus_projection_decoder_ctl(decode->projection, OPUS_SET_GAIN(header.output_gain));
  } else {
    decode->multistream =
        opus_multistream_decoder_create(48000, channels, streams, coupled, mapping, &error);
    if (decode->multistream != nullptr && error == OPUS_OK)
      error = opus_multistream_decoder_ctl(decode->multistream, OPUS_SET_GAIN(header.output_gain));
  }
  if (error != OPUS_OK || (decode->multistream == nullptr && decode->projection == nullptr)) {
    report_decode_setup(record, "Opus", opus_strerror(error != OPUS_OK ? error : OPUS_ALLOC_FAIL));
    close_opus_decode(decode.release());
    return nullptr;
  }
  begin_sample_figures(&decode->figures, channels, 48000);
  return decode.release();
}

void decode_opus_packet(opus_decode* decode, stream_record* record, const packet_view& packet,
                        const page_view& page) {
  if (decode == nullptr) return;
  if (packet.content_held < packet.content_size) {
    report_decode_packet(record, page, "Opus", packet.packet_number,
                         "longer than the bytes read of it");
    return;
  }
  // A packet of no bytes holds no frame: a decoder would conceal a loss
  // there, which is no audio of the stream.
  if (packet.content_size == 0) return;
  const unsigned char* data = packet.content_at;
  const int32_t size = packet.content_size;
  const int expected = opus_packet_get_nb_samples(data, size, 48000);
  const int got = decode->projection != nullptr
                      ? opus_projection_decode_float(decode->projection, data, size,
                                                     decode->samples.get(), max_frame, 0)
                      : opus_multistream_decode_float(decode->multistream, data, size,
                                                      decode->samples.get(), max_frame, 0);
  if (got < 0) {
    report_decode_packet(record, page, "Opus", packet.packet_number, opus_strerror(got));
    // The stream's time goes on by what the TOC gives, as a player that
    // conceals the loss would play it, so the granule positions after it
    // still count the frames decoded; none of those frames is counted.
    if (expected > 0) decode->position += expected;
    return;
  }
  if (expected >= 0 && got != expected)
    report_decode_length(record, page, "Opus", packet.packet_number, got, expected);
  const int64_t start = decode->position;
  const int64_t end = start + got;
  decode->position = end;
  // The packet's own frames from first to last are played: those after
  // the pre-skip, and on the page that ends the stream those up to its
  // granule position.
  int64_t first = decode->pre_skip > start ? decode->pre_skip - start : 0;
  int64_t last = got;
  const int64_t granule = page_granule(page);
  if (packet.granule >= 0 && decode->granule_base < 0 && granule >= 0) {
    // A stream that begins past 0 counts from its first granule position;
    // one that begins below it has its end trimmed there (base 0).
    decode->granule_base = granule > end ? granule - end : 0;
  }
  if (packet.ends_stream && granule >= 0) {
    const int64_t base = decode->granule_base >= 0 ? decode->granule_base : 0;
    const int64_t stop = granule - base;  // in frames decoded
    if (stop < end) last = stop > start ? stop - start : 0;
  }
  if (last > first) {
    add_samples(&decode->figures, decode->samples.get() + first * decode->channels, last - first);
  }
}

int32_t finish_opus_decode(opus_decode* decode, stream_record* record, int64_t playback_samples,
                           decode_figure_fields* out) {
  if (decode == nullptr) return 0;
  const int32_t matches =
      playback_samples < 0 ? -1 : decode->figures.decoded_samples == playback_samples;
  write_decode_figures(decode->figures, matches, out);
  report_figure_limits(record, decode->figures, *decode->request);
  return out->count;
}

void close_opus_decode(opus_decode* decode) {
  if (decode == nullptr) return;
  give_decode_memory(decode->request, decode->memory_taken);
  delete decode;
}

}  // namespace korrin
