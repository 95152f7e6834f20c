#include "flac/flac_decoder.h"

#include <FLAC/stream_decoder.h>

#include <cstring>
#include <new>

namespace korrin {

// The decoder and what its read callback hands it: a few bytes of the
// decoder's own (the "fLaC" marker before STREAMINFO), then the packet in
// hand.
struct flac_decoder {
  FLAC__StreamDecoder* library = nullptr;
  flac_frame_consumer consume = nullptr;
  void* context = nullptr;
  unsigned char prefix[8] = {};
  int32_t prefix_size = 0;
  int32_t prefix_read = 0;
  const unsigned char* body = nullptr;
  int32_t body_size = 0;
  int32_t body_read = 0;
  // The decoder asked for more than the prefix and the packet hold.
  int32_t starved = 0;
  // STREAMINFO went in; the metadata was ended (at the first frame).
  int32_t has_streaminfo = 0;
  int32_t metadata_ended = 0;
  int32_t stopped = 0;
  // STREAMINFO's signature is not all zeros, and the decoder never started
  // over (a flush turns its check off).
  int32_t md5_set = 0;
  int32_t flushed = 0;
  // A metadata block ran past its packet: the decoder, flushed, looks for
  // frames, and is handed no more metadata.
  int32_t metadata_lost = 0;
  flac_decode_result* result = nullptr;  // of the packet being decoded
  // Where the next frame should begin, once a frame was written. libFLAC
  // plays silence into a gap between frames it decoded in one run; a
  // flush ends the run, so across one the gap is filled here instead, to
  // the same length.
  int32_t has_next = 0;
  int64_t next_sample = 0;
  int32_t fill_gap = 0;
};

void flac_decoder_release::operator()(flac_decoder* decoder) const {
  if (decoder == nullptr) return;
  if (decoder->library != nullptr) {
    FLAC__stream_decoder_finish(decoder->library);
    FLAC__stream_decoder_delete(decoder->library);
  }
  delete decoder;
}

namespace {

FLAC__StreamDecoderReadStatus read_input(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                         size_t* bytes, void* client) {
  flac_decoder* d = static_cast<flac_decoder*>(client);
  size_t given = 0;
  const size_t room = *bytes;
  if (d->prefix_read < d->prefix_size && given < room) {
    size_t n = static_cast<size_t>(d->prefix_size - d->prefix_read);
    if (n > room - given) n = room - given;
    std::memcpy(buffer + given, d->prefix + d->prefix_read, n);
    d->prefix_read += static_cast<int32_t>(n);
    given += n;
  }
  if (d->body_read < d->body_size && given < room) {
    size_t n = static_cast<size_t>(d->body_size - d->body_read);
    if (n > room - given) n = room - given;
    std::memcpy(buffer + given, d->body + d->body_read, n);
    d->body_read += static_cast<int32_t>(n);
    given += n;
  }
  *bytes = given;
  if (given > 0) return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
  // Nothing left of the packet: the decoder wants bytes that belong to no
  // packet it was given. It stops at an end of stream, and is flushed
  // before the next packet.
  d->starved = 1;
  return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
}

// Of a gap filled across a flush, the most samples filled: a lost frame or
// a few, never the hours a damaged sample number could claim.
constexpr int64_t gap_fill_limit = int64_t{1} << 20;

// Hands silence of count samples for channel_count channels to the consumer.
void write_silence(flac_decoder* d, int64_t count, int32_t channel_count, int32_t bits) {
  static const int32_t zeros[4096] = {};
  const int32_t* planes[FLAC__MAX_CHANNELS];
  for (const int32_t*& plane : planes) plane = zeros;
  while (count > 0) {
    const int32_t n = count < 4096 ? static_cast<int32_t>(count) : 4096;
    if (d->result != nullptr) d->result->filled += n;
    if (d->consume != nullptr) {
      flac_decoded_frame out;
      out.planes = planes;
      out.channel_count = channel_count;
      out.sample_count = n;
      out.bits_per_sample = bits;
      d->consume(d->context, out);
    }
    count -= n;
  }
}

FLAC__StreamDecoderWriteStatus write_output(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                            const FLAC__int32* const buffer[], void* client) {
  flac_decoder* d = static_cast<flac_decoder*>(client);
  // Frames come with sample numbers (libFLAC turns frame numbers into them).
  const int64_t start = static_cast<int64_t>(frame->header.number.sample_number);
  if (d->fill_gap && d->has_next && start > d->next_sample) {
    const int64_t gap = start - d->next_sample;
    write_silence(d, gap < gap_fill_limit ? gap : gap_fill_limit,
                  static_cast<int32_t>(frame->header.channels),
                  static_cast<int32_t>(frame->header.bits_per_sample));
  }
  d->fill_gap = 0;
  d->has_next = 1;
  d->next_sample = start + frame->header.blocksize;
  if (d->result != nullptr) {
    d->result->frames += 1;
    d->result->samples += frame->header.blocksize;
  }
  if (d->consume != nullptr) {
    flac_decoded_frame out;
    out.planes = buffer;
    out.channel_count = static_cast<int32_t>(frame->header.channels);
    out.sample_count = static_cast<int32_t>(frame->header.blocksize);
    out.bits_per_sample = static_cast<int32_t>(frame->header.bits_per_sample);
    d->consume(d->context, out);
  }
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void note_error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client) {
  flac_decoder* d = static_cast<flac_decoder*>(client);
  if (d->result == nullptr) return;
  if (d->result->errors == 0) {
    d->result->outcome = flac_decode_error;
    d->result->error = FLAC__StreamDecoderErrorStatusString[status];
  }
  d->result->errors += 1;
}

flac_decode_result stopped_result(const flac_decoder* d) {
  flac_decode_result result;
  result.outcome = flac_decode_stopped;
  result.error = d != nullptr && d->library != nullptr
                     ? FLAC__StreamDecoderStateString[FLAC__stream_decoder_get_state(d->library)]
                     : "FLAC__STREAM_DECODER_UNINITIALIZED";
  return result;
}

// Hands prefix and body to one process_single call (or to the end of the
// input, at_end), and says what came of it.
flac_decode_result run(flac_decoder* d, const unsigned char* prefix, int32_t prefix_size,
                       const unsigned char* body, int32_t size, bool at_end) {
  if (d == nullptr || d->stopped) return stopped_result(d);
  flac_decode_result result;
  if (prefix_size > 0) std::memcpy(d->prefix, prefix, static_cast<size_t>(prefix_size));
  d->prefix_size = prefix_size;
  d->prefix_read = 0;
  d->body = body;
  d->body_size = body != nullptr && size > 0 ? size : 0;
  d->body_read = 0;
  d->starved = 0;
  d->result = &result;
  // One packet is one metadata block or one frame: one call reads it. A
  // packet with bytes left after it (what precedes a frame's sync code is
  // skipped within the call) gets more calls, each reading on from where
  // the last stopped, until the packet is spent or the decoder starves.
  bool ok = true;
  do {
    ok = FLAC__stream_decoder_process_single(d->library) != 0;
  } while (ok && !d->starved && !at_end &&
           (d->prefix_read < d->prefix_size || d->body_read < d->body_size));
  if (at_end && ok && !d->starved) {
    // Bytes the decoder buffered beyond the last frame: read to the end.
    ok = FLAC__stream_decoder_process_until_end_of_stream(d->library) != 0;
  }
  d->result = nullptr;
  d->body = nullptr;
  d->body_size = 0;
  const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(d->library);
  // A starved call ends at an end of stream, whatever it returns; the
  // decoder starts over at the next packet, looking for a frame.
  if (d->starved && !at_end && state != FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR) {
    if (result.outcome == flac_decode_ok) result.outcome = flac_decode_short;
    if (!FLAC__stream_decoder_flush(d->library)) {
      d->stopped = 1;
      return stopped_result(d);
    }
    d->flushed = 1;
    d->fill_gap = 1;
    if (!d->metadata_ended) d->metadata_lost = 1;
    return result;
  }
  if (!ok || state == FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR ||
      state == FLAC__STREAM_DECODER_ABORTED || state == FLAC__STREAM_DECODER_UNINITIALIZED) {
    d->stopped = 1;
    flac_decode_result stopped = stopped_result(d);
    stopped.frames = result.frames;
    stopped.samples = result.samples;
    stopped.errors = result.errors;
    return stopped;
  }
  return result;
}

}  // namespace

flac_decoder_handle open_flac_decoder(flac_frame_consumer consume, void* context) {
  flac_decoder_handle decoder(new (std::nothrow) flac_decoder);
  if (decoder == nullptr) return decoder;
  decoder->consume = consume;
  decoder->context = context;
  decoder->library = FLAC__stream_decoder_new();
  if (decoder->library == nullptr) return nullptr;
  FLAC__stream_decoder_set_md5_checking(decoder->library, true);
  if (FLAC__stream_decoder_init_stream(decoder->library, read_input, nullptr, nullptr, nullptr,
                                       nullptr, write_output, nullptr, note_error,
                                       decoder.get()) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
    return nullptr;
  return decoder;
}

flac_decode_result flac_decoder_streaminfo(flac_decoder* decoder, const unsigned char* block,
                                           int32_t size) {
  if (decoder == nullptr || decoder->has_streaminfo || size != 38 || block == nullptr)
    return stopped_result(decoder);
  decoder->has_streaminfo = 1;
  // The signature is the block's last 16 bytes.
  for (int32_t i = 22; i < 38; ++i) decoder->md5_set |= block[i] != 0;
  // "fLaC", then the block header as not the last block.
  // "fLaC", then the block as it stands: its last-block flag, and those of
  // the blocks after it, are the stream's own, so a stream whose flags do
  // not end the metadata where its frames begin fails here as it does
  // wherever libFLAC reads it.
  const unsigned char prefix[4] = {'f', 'L', 'a', 'C'};
  return run(decoder, prefix, 4, block, size, false);
}

flac_decode_result flac_decoder_metadata(flac_decoder* decoder, const unsigned char* at,
                                         int32_t size) {
  if (decoder == nullptr || !decoder->has_streaminfo || decoder->metadata_ended || size < 1 ||
      at == nullptr)
    return stopped_result(decoder);
  if (decoder->metadata_lost) return flac_decode_result{};
  return run(decoder, nullptr, 0, at, size, false);
}

flac_decode_result flac_decoder_frame(flac_decoder* decoder, const unsigned char* at,
                                      int32_t size) {
  if (decoder == nullptr) return stopped_result(decoder);
  decoder->metadata_ended = 1;
  return run(decoder, nullptr, 0, at, size, false);
}

flac_decode_result flac_decoder_end(flac_decoder* decoder, int32_t* md5_checked,
                                    int32_t* md5_matches) {
  *md5_checked = 0;
  *md5_matches = 1;
  if (decoder == nullptr) return stopped_result(decoder);
  flac_decode_result result = run(decoder, nullptr, 0, nullptr, 0, true);
  if (decoder->stopped || decoder->library == nullptr) return result;
  const bool checked = decoder->md5_set && !decoder->flushed && result.errors == 0;
  const bool matches = FLAC__stream_decoder_finish(decoder->library) != 0;
  decoder->stopped = 1;
  if (checked) {
    *md5_checked = 1;
    *md5_matches = matches ? 1 : 0;
  }
  return result;
}

}  // namespace korrin
