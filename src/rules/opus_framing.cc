#include "rules/opus_framing.h"

namespace korrin {
namespace {

// One elementary stream's packet being read: bytes [at, end) of the whole
// packet, of which those before held can be read.
struct framing_cursor {
  const unsigned char* data = nullptr;
  int32_t held = 0;
  int32_t at = 0;
  int32_t end = 0;
};

// What reading one stream's packet came to.
inline constexpr int32_t framing_sound = 0;
inline constexpr int32_t framing_fault = 1;
inline constexpr int32_t framing_unread = -1;

struct stream_outcome {
  int32_t result = framing_sound;
  int32_t requirement = 0;
  int32_t fault_at = 0;
  int32_t packet_end = 0;  // where the packet ends (self-delimited: where the next begins)
  int32_t samples = 0;     // the packet's duration at 48 kHz, once sound
};

stream_outcome fails(int32_t requirement, int32_t at) {
  return {.result = framing_fault, .requirement = requirement, .fault_at = at};
}

// Reads a frame length (section 3.2.1) at cursor->at, before limit.
// Returns 1 and sets *length, 0 when its bytes are not all before limit,
// -1 when they lie past the bytes held.
int32_t read_length(framing_cursor* cursor, int32_t limit, int32_t* length) {
  if (cursor->at >= limit) return 0;
  if (cursor->at >= cursor->held) return -1;
  const int32_t first = cursor->data[cursor->at];
  if (first < 252) {
    *length = first;
    cursor->at += 1;
    return 1;
  }
  if (cursor->at + 1 >= limit) return 0;
  if (cursor->at + 1 >= cursor->held) return -1;
  *length = cursor->data[cursor->at + 1] * 4 + first;
  cursor->at += 2;
  return 1;
}

// One stream's packet from cursor->at to cursor->end; self_delimited for
// every stream of a multistream packet but the last. A fault of reading a
// length is counted against requirement.
stream_outcome read_layout(framing_cursor cursor, bool self_delimited) {
  const int32_t start = cursor.at;
  if (cursor.at >= cursor.end) return fails(1, cursor.at);  // R1: at least one byte
  if (cursor.at >= cursor.held) return {.result = framing_unread};
  const unsigned char toc = cursor.data[cursor.at];
  cursor.at += 1;
  const int32_t code = toc & 3;
  // Where the frames' bytes end: before the padding of code 3.
  int32_t limit = cursor.end;
  int32_t frames_bytes = 0;  // bytes of the frames whose lengths are coded
  // The length read last; length_at, the byte it begins at.
  int32_t length = 0;
  int32_t length_at = 0;
  int32_t padding = 0;
  auto take_length = [&](int32_t requirement, stream_outcome* outcome) {
    length_at = cursor.at;
    const int32_t read = read_length(&cursor, limit, &length);
    if (read < 0) {
      *outcome = {.result = framing_unread};
      return false;
    }
    if (read == 0) {
      *outcome = fails(requirement, length_at);
      return false;
    }
    return true;
  };
  stream_outcome outcome;
  switch (code) {
    case 0:
      if (self_delimited) {
        // The one frame's length, which the bytes that remain must hold:
        // the rule of R4, read for the length that code 0 adds.
        if (!take_length(4, &outcome)) return outcome;
        if (length > limit - cursor.at) return fails(4, length_at);
        return {.packet_end = cursor.at + length};
      }
      if (limit - cursor.at > opus_frame_bytes_max) return fails(2, cursor.at);
      return {.packet_end = limit};
    case 1:
      if (self_delimited) {
        // R3's even split gives way to the coded length of each frame.
        if (!take_length(4, &outcome)) return outcome;
        if (2 * length > limit - cursor.at) return fails(4, length_at);
        return {.packet_end = cursor.at + 2 * length};
      }
      if ((limit - cursor.at) % 2 != 0) return fails(3, start);
      if ((limit - cursor.at) / 2 > opus_frame_bytes_max) return fails(2, cursor.at);
      return {.packet_end = limit};
    case 2: {
      if (!take_length(4, &outcome)) return outcome;
      if (length > limit - cursor.at) return fails(4, length_at);
      frames_bytes = length;
      if (self_delimited) {
        if (!take_length(4, &outcome)) return outcome;
        if (length > limit - cursor.at - frames_bytes) return fails(4, length_at);
        return {.packet_end = cursor.at + frames_bytes + length};
      }
      if (limit - cursor.at - frames_bytes > opus_frame_bytes_max)
        return fails(2, cursor.at + frames_bytes);
      return {.packet_end = limit};
    }
    default:
      break;
  }
  // Code 3. A packet of the TOC byte alone has no count byte: R6 asks every
  // CBR packet for two bytes at least, and which kind it is goes unsaid.
  if (cursor.at >= limit) return fails(6, cursor.at);
  if (cursor.at >= cursor.held) return {.result = framing_unread};
  const int32_t count_at = cursor.at;
  const unsigned char count_byte = cursor.data[cursor.at];
  cursor.at += 1;
  const bool vbr = (count_byte & 0x80) != 0;
  const int32_t frames = count_byte & 0x3F;
  if (frames == 0 || frames * opus_toc_frame_samples(toc) > opus_packet_samples_max)
    return fails(5, count_at);  // R5
  // The size faults of code 3 count against R7 for VBR, R6 for CBR.
  const int32_t size_rule = vbr ? 7 : 6;
  if ((count_byte & 0x40) != 0) {
    for (;;) {
      if (cursor.at >= limit) return fails(size_rule, cursor.at);
      if (cursor.at >= cursor.held) return {.result = framing_unread};
      const int32_t step = cursor.data[cursor.at];
      cursor.at += 1;
      padding += step == 255 ? 254 : step;
      // The padding can never be larger than the packet: the sum stays
      // below 2^31 however long the run of 255s.
      if (padding > limit - cursor.at) return fails(size_rule, count_at + 1);
      if (step != 255) break;
    }
  }
  limit -= padding;
  if (vbr) {
    for (int32_t i = 0; i + 1 < frames; ++i) {
      if (!take_length(7, &outcome)) return outcome;
      if (length > limit - cursor.at - frames_bytes) return fails(7, length_at);
      frames_bytes += length;
    }
    if (self_delimited) {
      if (!take_length(7, &outcome)) return outcome;
      if (length > limit - cursor.at - frames_bytes) return fails(7, length_at);
      return {.packet_end = cursor.at + frames_bytes + length + padding};
    }
    if (limit - cursor.at - frames_bytes > opus_frame_bytes_max)
      return fails(2, cursor.at + frames_bytes);
    return {.packet_end = cursor.end};
  }
  if (self_delimited) {
    if (!take_length(6, &outcome)) return outcome;
    if (int64_t{length} * frames > limit - cursor.at) return fails(6, length_at);
    return {.packet_end = cursor.at + length * frames + padding};
  }
  const int32_t left = limit - cursor.at;
  if (left % frames != 0) return fails(6, count_at);
  if (left / frames > opus_frame_bytes_max) return fails(2, cursor.at);
  return {.packet_end = cursor.end};
}

// read_layout, and the duration of a packet found sound: its frame count
// (1 or 2 for codes 0 to 2; code 3's count byte, which a sound packet has)
// times its TOC's frame length.
stream_outcome read_stream(framing_cursor cursor, bool self_delimited) {
  stream_outcome outcome = read_layout(cursor, self_delimited);
  if (outcome.result != framing_sound) return outcome;
  const unsigned char toc = cursor.data[cursor.at];
  const int32_t code = toc & 3;
  const int32_t frames = code == 0 ? 1 : code < 3 ? 2 : cursor.data[cursor.at + 1] & 0x3F;
  outcome.samples = frames * opus_toc_frame_samples(toc);
  return outcome;
}

}  // namespace

int32_t check_opus_framing(const unsigned char* data, int32_t held, int32_t size, int32_t streams,
                           opus_framing_fault* fault) {
  if (size < 0) size = 0;
  if (held > size) held = size;
  if (held < 0 || data == nullptr) held = 0;
  // Most packets are told sound from the TOC byte and the size alone.
  if (held > 0 && opus_framing_plainly_sound(data[0], size, streams)) return 0;
  framing_cursor cursor{.data = data, .held = held, .at = 0, .end = size};
  int32_t first_samples = 0;
  for (int32_t stream = 0; stream < streams || stream == 0; ++stream) {
    const bool last = stream + 1 >= streams;
    const stream_outcome outcome = read_stream(cursor, !last);
    if (outcome.result == framing_unread) return -1;
    if (outcome.result == framing_fault) {
      if (fault != nullptr)
        *fault = {.requirement = outcome.requirement,
                  .elementary_stream = stream,
                  .elementary_at = cursor.at,
                  .fault_at = outcome.fault_at};
      return 1;
    }
    if (stream == 0) {
      first_samples = outcome.samples;
    } else if (outcome.samples != first_samples) {
      if (fault != nullptr)
        *fault = {.requirement = opus_framing_duration,
                  .elementary_stream = stream,
                  .elementary_at = cursor.at,
                  .fault_at = cursor.at,
                  .samples = outcome.samples,
                  .first_samples = first_samples};
      return 1;
    }
    if (last) break;
    cursor.at = outcome.packet_end;
  }
  return 0;
}

}  // namespace korrin
