/*
 * Checks a Theora stream page by page and sums it up at its end. The page handler feeds each page
 * to the record's packet assembler and takes finished packets out: the first three headers go in
 * turn to the identification, comment and setup readers, the rest count as frames. A page on which
 * frames end has its granule position held against those counts. The state lives in the record's
 * analysis handle; a sound identification header opens the granule checks and the video fields of
 * the end record, and the summary releases the state after sending it.
 */
#include "theora/theora_analyser.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "base/wrapping.h"
#include "ogg/packet_assembler.h"
#include "report/values.h"
#include "rules/extended_codes.h"
#include "speex/speex_headers.h"
#include "theora/theora_headers.h"
#include "theora/theora_library.h"

namespace korrin {
namespace {

// One per stream, made by attach_theora_analyser and freed through release_state. header_packets
// decides which reader a header goes to, and in_data never returns to 0, so no packet after the
// first frame is read as a header.
struct theora_state {
  int32_t pages_seen = 0;
  int32_t header_packets = 0;  // header packets read (0x80 to 0xFF first byte), at most 3
  int32_t in_data = 0;         // a data packet has been met
  theora_id_header id;
  // Set only when the identification header passes every check that counts as a fault. The granule
  // split, the frame rate division and the end record's video fields rely on it, since id can be
  // filled with values that were refused.
  int32_t id_sound = 0;
  // The identification header's 42 bytes, which libtheora is handed before
  // the setup header, once a header of at least that size was read (its
  // fields end there; libtheora takes a longer one as it takes these).
  unsigned char id_packet[theora_id_header_size] = {};
  int32_t id_kept = 0;
  int64_t frames = 0;  // data packets, each one frame
  int64_t keyframes = 0;
  int64_t last_keyframe = 0;  // frame number (from 1) of the latest keyframe; 0 before one
  int32_t has_granule = 0;
  int64_t granule_last = 0;
  int64_t byte_total = 0;
  char version[16] = {};
  int32_t keep_texts = 0;
  int32_t has_vendor = 0;
  int32_t has_comments = 0;
  std::string vendor;
  std::vector<std::string> comments;
};

// The comment header's fields start after 0x81 and "theora".
constexpr int32_t comment_fields_at = 7;

void release_state(void* state) { delete static_cast<theora_state*>(state); }

// The record's handle is untyped, so the address of its release function serves as the type tag: a
// handle with another function gives null instead of a wrong cast. Null also comes back when the
// state could not be allocated or was already released, so callers must handle it.
theora_state* state_of(stream_record* record) {
  if (record->analysis.get_deleter().release != release_state) return nullptr;
  return static_cast<theora_state*>(record->analysis.get());
}

// page_finding takes a report_code, so stream_start only fills the slot: the call supplies place,
// length and page details, and the code is then replaced by the extended entry.
finding theora_finding(const stream_record& record, const page_view& page, extended_code code) {
  finding found = page_finding(record, page, report_code::stream_start);
  found.code = &code_entry(code);
  return found;
}

// An Ogg page header keeps its segment count at byte 26 and the lacing table from byte 27, so the
// last of count lacing values is at 26 + count. For a page without segments last_lacing gives 0.
int32_t segment_count(const page_view& page) { return page.header_at[26]; }
int32_t last_lacing(const page_view& page) {
  const int32_t count = segment_count(page);
  return count > 0 ? page.header_at[26 + count] : 0;
}

// Fills state->id and settles two separate questions. id_kept says that libtheora can be given the
// bytes, even if their values are faulty; id_sound says that the values can be calculated with. A
// header that is too short leaves both at 0, which also turns off the setup and granule checks.
void read_id_header(stream_record* record, theora_state* state, const packet_view& packet,
                    const page_view& page) {
  const int32_t stream = record->stream_number;
  theora_id_header& h = state->id;
  if (parse_theora_id_header(packet.content_at, packet.content_size, &h) == 0) {
    const report_value values[] = {integer_value("stream", stream),
                                   integer_value("packet_size", packet.content_size),
                                   integer_value("expected", theora_id_header_size)};
    report_finding(
        record->sink,
        with_values(theora_finding(*record, page, extended_code::theora_header_short), values),
        "WARNING: Theora identification header of stream %d has %d bytes, not %d\n", stream,
        packet.content_size, theora_id_header_size);
    return;
  }
  if (packet.content_held >= theora_id_header_size) {
    std::memcpy(state->id_packet, packet.content_at, theora_id_header_size);
    state->id_kept = 1;
  }
  // The three numbers are one byte each in the header, so at most 255.255.255 and its NUL are
  // written, 12 of the 16 bytes.
  std::snprintf(state->version, sizeof state->version, "%d.%d.%d", h.version_major, h.version_minor,
                h.version_revision);
  int32_t faults = 0;
  if (h.version_major != 3 || h.version_minor != 2) {
    ++faults;
    const report_value values[] = {integer_value("stream", stream),
                                   text_value("version", state->version),
                                   integer_value("packet_byte", theora_id_version_at)};
    report_finding(
        record->sink,
        with_values(theora_finding(*record, page, extended_code::theora_header_version), values),
        "WARNING: Theora identification header of stream %d: version %s, not 3.2.x\n", stream,
        state->version);
  }
  if (h.frame_width_mb == 0 || h.frame_height_mb == 0) {
    ++faults;
    const report_value values[] = {integer_value("stream", stream),
                                   integer_value("frame_width_mb", h.frame_width_mb),
                                   integer_value("frame_height_mb", h.frame_height_mb),
                                   integer_value("packet_byte", theora_id_frame_size_at)};
    report_finding(
        record->sink,
        with_values(theora_finding(*record, page, extended_code::theora_header_frame_size), values),
        "WARNING: Theora identification header of stream %d: frame of %d by %d macroblocks\n",
        stream, h.frame_width_mb, h.frame_height_mb);
  }
  // Every term is below 2^24, so the sums and products fit in 32 bits.
  const int32_t width = h.frame_width_mb * 16;
  const int32_t height = h.frame_height_mb * 16;
  // The order matters: the size tests come first, so the two subtractions after them are never
  // negative. In a frame 320 wide, a picture 318 wide may start at x 2, while x 3 exceeds 320 -
  // 318 and is reported.
  if (h.picture_width > width || h.picture_height > height ||
      h.picture_x > width - h.picture_width || h.picture_y > height - h.picture_height) {
    ++faults;
    const report_value values[] = {integer_value("stream", stream),
                                   integer_value("picture_width", h.picture_width),
                                   integer_value("picture_height", h.picture_height),
                                   integer_value("picture_x", h.picture_x),
                                   integer_value("picture_y", h.picture_y),
                                   integer_value("frame_width", width),
                                   integer_value("frame_height", height),
                                   integer_value("packet_byte", theora_id_picture_at)};
    report_finding(
        record->sink,
        with_values(theora_finding(*record, page, extended_code::theora_header_picture), values),
        "WARNING: Theora identification header of stream %d: picture %dx%d at %d,%d does not "
        "fit in the %dx%d frame\n",
        stream, h.picture_width, h.picture_height, h.picture_x, h.picture_y, width, height);
  }
  if (h.frame_rate_numerator == 0 || h.frame_rate_denominator == 0) {
    ++faults;
    const report_value values[] = {
        integer_value("stream", stream),
        integer_value("frame_rate_numerator", h.frame_rate_numerator),
        integer_value("frame_rate_denominator", h.frame_rate_denominator),
        integer_value("packet_byte", theora_id_frame_rate_at)};
    report_finding(
        record->sink,
        with_values(theora_finding(*record, page, extended_code::theora_header_frame_rate), values),
        "WARNING: Theora identification header of stream %d: frame rate %u/%u\n", stream,
        h.frame_rate_numerator, h.frame_rate_denominator);
  }
  // Two zeros pass as an aspect that is not given; a single zero is reported. It leaves faults
  // alone: nothing here calculates with the aspect, and the header can still count as sound.
  if ((h.aspect_numerator == 0) != (h.aspect_denominator == 0)) {
    const report_value values[] = {integer_value("stream", stream),
                                   integer_value("aspect_numerator", h.aspect_numerator),
                                   integer_value("aspect_denominator", h.aspect_denominator),
                                   integer_value("packet_byte", theora_id_aspect_at)};
    report_finding(
        record->sink,
        with_values(theora_finding(*record, page, extended_code::theora_header_aspect), values),
        "WARNING: Theora identification header of stream %d: pixel aspect %d:%d\n", stream,
        h.aspect_numerator, h.aspect_denominator);
  }
  if (h.pixel_format == 1 || h.reserved != 0) {
    ++faults;
    const report_value values[] = {
        integer_value("stream", stream), integer_value("pixel_format", h.pixel_format),
        integer_value("reserved", h.reserved), integer_value("packet_byte", theora_id_bits_at + 1)};
    report_finding(
        record->sink,
        with_values(theora_finding(*record, page, extended_code::theora_header_pixel_format),
                    values),
        "WARNING: Theora identification header of stream %d: pixel format %d, reserved bits "
        "%d\n",
        stream, h.pixel_format, h.reserved);
  }
  if (faults == 0) state->id_sound = 1;
}

// A comment's field name, "=" and value: the first fault found, if any.
void check_one_comment(stream_record* record, const page_view& page, int32_t index,
                       const unsigned char* at, int32_t size, int32_t packet_byte) {
  // At most one finding comes from each comment: the tests run from separator to name to value,
  // and the first fault ends them. index counts from 0, and packet_byte is where the comment's
  // text begins in the packet, after its length.
  const int32_t stream = record->stream_number;
  const report_value values[] = {
      integer_value("stream", stream), integer_value("comment_index", index),
      text_value("comment", at, size), integer_value("packet_byte", packet_byte)};
  const void* separator = size > 0 ? std::memchr(at, '=', static_cast<size_t>(size)) : nullptr;
  if (separator == nullptr) {
    report_finding(
        record->sink,
        with_values(theora_finding(*record, page, extended_code::theora_comment_no_separator),
                    values),
        "WARNING: Theora comment %d of stream %d has no '='\n", index, stream);
    return;
  }
  const int32_t name_size = static_cast<int32_t>(static_cast<const unsigned char*>(separator) - at);
  // 0x20 to 0x7D are the characters a Vorbis comment name may have; '=' cannot turn up here, as
  // the name ends at the first one. An empty name has no byte to refuse and passes.
  for (int32_t i = 0; i < name_size; ++i) {
    if (at[i] < 0x20 || at[i] > 0x7D) {
      report_finding(
          record->sink,
          with_values(theora_finding(*record, page, extended_code::theora_comment_field_name),
                      values),
          "WARNING: Theora comment %d of stream %d: field name byte 0x%02X at %d\n", index, stream,
          at[i], i);
      return;
    }
  }
  utf8_sequence fault;
  // The value is what remains after the name and its '='. For TITLE=x, 7 bytes with the separator
  // at 5, that is 7 - 5 - 1 = 1 byte; for TITLE= it is 0.
  const int64_t value_size = size - name_size - 1;
  if (utf8_find_fault(at + name_size + 1, value_size, &fault) < value_size) {
    report_finding(
        record->sink,
        with_values(theora_finding(*record, page, extended_code::theora_comment_utf8), values),
        "WARNING: Theora comment %d of stream %d: value is not UTF-8\n", index, stream);
  }
}

// The comment header after its signature: the vendor string and the
// comments as Vorbis comments without the framing bit, so the Speex walker
// of the same layout reads them; its offsets are moved to the packet's.
void read_comment(stream_record* record, theora_state* state, const packet_view& packet,
                  const page_view& page) {
  const int32_t stream = record->stream_number;
  // The caller has checked that the packet has the 7 signature bytes, so the size passed below
  // cannot be negative. Offsets in the layout count from here, hence comment_fields_at is added
  // wherever a packet_byte is reported.
  const unsigned char* at = packet.content_at + comment_fields_at;
  speex_comment_layout layout;
  if (parse_speex_comment_packet(at, packet.content_size - comment_fields_at, &layout) < 0) return;
  if (layout.has_vendor && !utf8_valid(at + layout.vendor.at, layout.vendor.size)) {
    const report_value values[] = {
        integer_value("stream", stream),
        text_value("vendor", at + layout.vendor.at, layout.vendor.size),
        integer_value("packet_byte", comment_fields_at + layout.vendor.at)};
    report_finding(
        record->sink,
        with_values(theora_finding(*record, page, extended_code::theora_comment_utf8), values),
        "WARNING: Theora vendor string of stream %d is not UTF-8\n", stream);
  }
  for (size_t i = 0; i < layout.comments.size(); ++i) {
    const speex_span& comment = layout.comments[i];
    check_one_comment(record, page, static_cast<int32_t>(i), at + comment.at, comment.size,
                      comment_fields_at + comment.at);
  }
  if (state->keep_texts && layout.has_vendor) {
    // Without memory for them the record goes without the texts.
    try {
      state->vendor.assign(reinterpret_cast<const char*>(at + layout.vendor.at),
                           static_cast<size_t>(layout.vendor.size));
      state->has_vendor = 1;
      // A bad count yields no list, so only the vendor is kept. A bad comment length still leaves
      // the comments before it, and these are kept as a shorter list.
      if (layout.fault == speex_comment_whole || layout.fault == speex_comment_length) {
        for (const speex_span& comment : layout.comments) {
          state->comments.emplace_back(reinterpret_cast<const char*>(at + comment.at),
                                       static_cast<size_t>(comment.size));
        }
        state->has_comments = 1;
      }
    } catch (const std::bad_alloc&) {
      // has_vendor may already be set when the copy of a comment fails, so both flags and both
      // texts are undone together and the end record never shows half a copy.
      state->has_vendor = 0;
      state->has_comments = 0;
      state->vendor.clear();
      state->comments.clear();
    }
  }
  if (layout.fault == speex_comment_whole) return;
  // Indexed by the walker's fault codes, so the order has to follow their values from 0 to 3; the
  // empty entry belongs to a whole packet, for which the function has already returned.
  static const char* const field_names[] = {"", "vendor_length", "count", "comment_length"};
  const int32_t fault_at = comment_fields_at + layout.fault_at;
  const report_value values[] = {
      integer_value("stream", stream), text_value("field", field_names[layout.fault]),
      integer_value("packet_byte", fault_at), integer_value("packet_size", packet.content_size)};
  report_finding(
      record->sink,
      with_values(theora_finding(*record, page, extended_code::theora_comment_layout), values),
      "WARNING: Theora comment header of stream %d: the %s at byte %d runs past its %d bytes\n",
      stream, field_names[layout.fault], fault_at, packet.content_size);
}

const char* library_error_name(int32_t result) {
  switch (result) {
    case TH_EFAULT:
      return "TH_EFAULT";
    case TH_EINVAL:
      return "TH_EINVAL";
    case TH_EBADHEADER:
      return "TH_EBADHEADER";
    case TH_ENOTFORMAT:
      return "TH_ENOTFORMAT";
    case TH_EVERSION:
      return "TH_EVERSION";
    case TH_EIMPL:
      return "TH_EIMPL";
    default:
      return "an unknown error";
  }
}

void report_setup_unchecked(stream_record* record, const page_view& page, const char* reason) {
  const report_value values[] = {integer_value("stream", record->stream_number),
                                 text_value("library", theora_library_file),
                                 text_value("reason", reason)};
  report_finding(
      record->sink,
      with_values(theora_finding(*record, page, extended_code::theora_setup_unchecked), values),
      "The setup header of Theora stream %d is not checked: %s\n", record->stream_number, reason);
}

// The setup header, read by libtheora after the stream's identification
// header and a comment header of korrin-check's own (the stream's is
// checked by korrin-check, and a damaged one must not keep the setup header
// from being read). An identification header libtheora refuses leaves the
// setup header unread: its faults are korrin-check's own findings. The
// library is loaded here, the first time a stream needs it; where it is
// not installed the setup header goes unchecked, told once for the stream;
// where memory runs out loading it or in its reading (TH_EFAULT, since no
// pointer handed to it is null), the stream is marked as one memory ran
// out for, which is no fault of the file.
void read_setup_header(stream_record* record, theora_state* state, const packet_view& packet,
                       const page_view& page) {
  // An identification header cut short is a finding of its own; a header
  // the assembler could not hold whole is its shortage, told by the scan.
  if (!state->id_kept || packet.content_held != packet.content_size) return;
  // Asked for only after the guard above, so a stream whose headers cannot be handed over does not
  // load the library. A shortage of memory marks the record for the scan, while a library that is
  // not there becomes a finding.
  const theora_library_use use = use_theora_library();
  if (use.status == theora_library_short) {
    record->out_of_memory = 1;
    return;
  }
  if (use.status != theora_library_loaded) {
    report_setup_unchecked(record, page, use.reason);
    return;
  }
  // Seven signature bytes, then a vendor length and a comment count of four zero bytes each: a
  // well-formed comment header without text, which libtheora has to see before it takes a setup
  // header.
  static const unsigned char empty_comment[] = {0x81, 't', 'h', 'e', 'o', 'r', 'a', 0,
                                                0,    0,   0,   0,   0,   0,   0};
  const unsigned char* const packets[] = {state->id_packet, empty_comment, packet.content_at};
  const long sizes[] = {theora_id_header_size, static_cast<long>(sizeof empty_comment),
                        packet.content_size};
  const theora_library& library = use.library;
  th_info info;
  th_comment comment;
  th_setup_info* setup = nullptr;
  library.info_init(&info);
  library.comment_init(&comment);
  int result = 0;
  int32_t taken = 0;
  // taken counts the packets libtheora accepted and, when one is refused, is that packet's index:
  // 0 for the identification header, 1 for the empty comment header, 2 for the setup header. It
  // reaches 3 only if none was refused.
  for (; taken < 3; ++taken) {
    ogg_packet op{};
    // libtheora reads the packet and never writes to it.
    op.packet = const_cast<unsigned char*>(packets[taken]);
    op.bytes = sizes[taken];
    op.b_o_s = taken == 0;
    op.packetno = taken;
    result = library.decode_headerin(&info, &comment, &setup, &op);
    if (result < 0) break;
  }
  library.setup_free(setup);
  library.comment_clear(&comment);
  library.info_clear(&info);
  if (result == TH_EFAULT) {
    record->out_of_memory = 1;
    return;
  }
  if (taken != 2) return;
  const char* error = library_error_name(result);
  const report_value values[] = {integer_value("stream", record->stream_number),
                                 text_value("library_error", error),
                                 integer_value("packet_size", packet.content_size)};
  report_finding(
      record->sink,
      with_values(theora_finding(*record, page, extended_code::theora_setup_invalid), values),
      "WARNING: libtheora refuses the setup header of Theora stream %d: %s\n",
      record->stream_number, error);
}

// The granule checks of a page on which data packets end.
void check_granule(stream_record* record, theora_state* state, const page_view& page) {
  const int64_t granule = page_granule(page);
  // -1 is Ogg's mark for a page on which no packet ends, so there is no position to judge. Without
  // a sound header the shift and revision used below cannot be relied on.
  if (granule == -1 || !state->id_sound) return;
  const int32_t stream = record->stream_number;
  if (state->has_granule && granule < state->granule_last) {
    const report_value values[] = {integer_value("stream", stream),
                                   integer_value("previous", state->granule_last),
                                   integer_value("granule", granule)};
    report_finding(
        record->sink,
        with_values(theora_finding(*record, page, extended_code::theora_granule_decreases), values),
        "WARNING: Granule position of Theora stream %d decreases from %lld to %lld\n", stream,
        static_cast<long long>(state->granule_last), static_cast<long long>(granule));
  }
  // Stored even after a decrease was reported, and even when negative, so the next position is
  // compared with the one just before it and a single drop is not reported again for each page
  // that follows.
  state->has_granule = 1;
  state->granule_last = granule;
  // A negative granule position other than -1 has no parts to judge.
  if (granule < 0) return;
  const int32_t shift = state->id.granule_shift;
  // The high bits number the keyframe and the low shift bits count the frames since it. With a
  // shift of 6, granule position 645 splits into 645 >> 6 = 10 and 645 & 63 = 5, which add up to
  // frame 15; state->frames then has to be 15, or 16 where frames are numbered from 0.
  const int64_t keyframe = granule >> shift;
  const int64_t offset = granule & ((int64_t{1} << shift) - 1);
  // Before 3.2.1 frames are numbered from 0.
  const int64_t expected = state->id.version_revision >= 1 ? state->frames : state->frames - 1;
  if (wrapping_add(keyframe, offset) != expected) {
    const report_value values[] = {
        integer_value("stream", stream), integer_value("keyframe", keyframe),
        integer_value("offset", offset), integer_value("frames", state->frames)};
    report_finding(
        record->sink,
        with_values(theora_finding(*record, page, extended_code::theora_granule_frames), values),
        "WARNING: Granule position %lld|%lld of Theora stream %d does not count the %lld frames "
        "its packets hold\n",
        static_cast<long long>(keyframe), static_cast<long long>(offset), stream,
        static_cast<long long>(state->frames));
    return;
  }
  // Reached only when the sum is right, so what remains to be found is a wrong split: if frame 10
  // is the latest keyframe, parts 9 and 6 add up to 15 just as 10 and 5 do, but name the wrong
  // keyframe.
  const int64_t latest =
      state->id.version_revision >= 1 ? state->last_keyframe : state->last_keyframe - 1;
  if (state->last_keyframe > 0 && keyframe != latest) {
    const report_value values[] = {integer_value("stream", stream),
                                   integer_value("keyframe", keyframe),
                                   integer_value("latest_keyframe", latest)};
    report_finding(
        record->sink,
        with_values(theora_finding(*record, page, extended_code::theora_granule_keyframe), values),
        "WARNING: Granule position of Theora stream %d names keyframe %lld, but the latest "
        "keyframe is frame %lld\n",
        stream, static_cast<long long>(keyframe), static_cast<long long>(latest));
  }
}

void analyse_theora_page(stream_record* record, const page_view& page) {
  theora_state* state = state_of(record);
  if (state == nullptr) {
    other_on_page(record, page);
    return;
  }
  // A lone segment below 255 bytes holds one whole packet, as a lacing value of 255 means that the
  // packet goes on. A 42-byte identification header gives a count of 1 and a lacing value of 42,
  // which passes.
  if (state->pages_seen == 0 && (segment_count(page) != 1 || last_lacing(page) == 255)) {
    const report_value values[] = {integer_value("stream", record->stream_number),
                                   integer_value("segments", segment_count(page))};
    report_finding(
        record->sink,
        with_values(theora_finding(*record, page, extended_code::theora_header_page), values),
        "WARNING: The first page of Theora stream %d holds more than its identification "
        "header\n",
        record->stream_number);
  }
  state->pages_seen += 1;
  // Headers are read whole; of a data packet only its first byte is needed.
  if (state->in_data) {
    // in_data is read before the page is added, so the page on which the first frame turns up is
    // still taken with everything kept, and this limit starts with the page after it.
    packet_assembler_keep_bytes(&record->assembler, 1, 1);
  } else {
    packet_assembler_keep_bytes(&record->assembler, packet_keep_all, packet_keep_all);
  }
  packet_assembler_add_page(&record->assembler, page);
  packet_view packet;
  int32_t data_completed = 0;
  for (;;) {
    const int32_t result = packet_assembler_next_packet(&record->assembler, &packet);
    if (result == 0) break;
    if (result < 0) continue;
    // The high bit marks a header packet in Theora, but it is heeded only until the first frame. A
    // packet of no bytes has no first byte to look at and so counts as a frame.
    const bool header =
        packet.content_held > 0 && (packet.content_at[0] & 0x80) != 0 && !state->in_data;
    if (header && state->header_packets < 3) {
      if (state->header_packets == 0) {
        read_id_header(record, state, packet, page);
      } else if (state->header_packets == 1 &&
                 (packet.content_size < 7 || packet.content_at[0] != 0x81 ||
                  std::memcmp(packet.content_at + 1, "theora", 6) != 0)) {
        const report_value values[] = {integer_value("stream", record->stream_number),
                                       integer_value("packet_size", packet.content_size)};
        report_finding(
            record->sink,
            with_values(theora_finding(*record, page, extended_code::theora_comment_header),
                        values),
            "WARNING: The second packet of Theora stream %d is not a comment header\n",
            record->stream_number);
      } else if (state->header_packets == 1) {
        read_comment(record, state, packet, page);
      } else {
        read_setup_header(record, state, packet, page);
      }
      // Raised even when the packet was refused, so the next header is read in its own place:
      // after a faulty comment header the third one still goes to read_setup_header.
      state->header_packets += 1;
      continue;
    }
    state->in_data = 1;
    // A data packet is one frame; a packet of no bytes repeats the frame
    // before. Its second bit 0 marks an intra frame, a keyframe.
    data_completed += 1;
    state->frames += 1;
    if (packet.content_size > 0 && packet.content_held > 0 && (packet.content_at[0] & 0x40) == 0) {
      state->keyframes += 1;
      state->last_keyframe = state->frames;
    }
  }
  state->byte_total =
      wrapping_add(state->byte_total, int64_t{page.header_size} + int64_t{page.body_size});
  // Comes after the loop, because a page's granule position stands for the last packet that ends
  // on it, and the frame count must include that one.
  if (data_completed > 0) check_granule(record, state, page);
}

void summarise_theora_stream(stream_record* record) {
  theora_state* state = state_of(record);
  stream_report report = plain_stream_report(*record);
  if (state == nullptr) {
    report_end_stream(record->sink, report);
    return;
  }
  // add does not test the bound. The fields below come to at most 23: 20 for a sound header, then
  // data_bytes, vendor and comments. Adding more than one needs a larger array.
  report_value fields[24];
  int32_t count = 0;
  auto add = [&fields, &count](report_value value) { fields[count++] = value; };
  const theora_id_header& h = state->id;
  if (state->id_sound) {
    add(text_value("version", state->version));
    add(integer_value("frame_width", int64_t{h.frame_width_mb} * 16));
    add(integer_value("frame_height", int64_t{h.frame_height_mb} * 16));
    add(integer_value("picture_width", h.picture_width));
    add(integer_value("picture_height", h.picture_height));
    add(integer_value("picture_x", h.picture_x));
    add(integer_value("picture_y", h.picture_y));
    add(integer_value("frame_rate_numerator", h.frame_rate_numerator));
    add(integer_value("frame_rate_denominator", h.frame_rate_denominator));
    add(integer_value("aspect_numerator", h.aspect_numerator));
    add(integer_value("aspect_denominator", h.aspect_denominator));
    add(integer_value("colour_space", h.colour_space));
    add(integer_value("nominal_bitrate", h.nominal_bitrate));
    add(integer_value("quality", h.quality));
    add(integer_value("granule_shift", h.granule_shift));
    add(integer_value("pixel_format", h.pixel_format));
    // id_sound rules out a zero numerator or denominator, so neither this division nor the later
    // one by rate divides by zero. 30000/1001 gives about 29.97, and 300 frames then last 10.01
    // seconds.
    const double rate =
        static_cast<double>(h.frame_rate_numerator) / static_cast<double>(h.frame_rate_denominator);
    add(integer_value("frame_count", state->frames));
    add(integer_value("keyframe_count", state->keyframes));
    add(real_value("frame_rate", rate));
    add(real_value("duration_seconds", static_cast<double>(state->frames) / rate));
  }
  add(integer_value("data_bytes", state->byte_total));
  if (state->has_vendor) add(text_value("vendor", state->vendor.data(), std::ssize(state->vendor)));
  std::vector<text_span> comment_spans;
  if (state->has_comments) {
    try {
      for (const std::string& c : state->comments)
        comment_spans.push_back(text_span{reinterpret_cast<const unsigned char*>(c.data()),
                                          static_cast<int64_t>(c.size())});
      add(text_list_value("comments", comment_spans.data(),
                          static_cast<int32_t>(comment_spans.size())));
    } catch (const std::bad_alloc&) {
    }
  }
  report.fields = fields;
  report.field_count = count;
  report_end_stream(record->sink, report);
  // Released last, since the fields were built from texts held in the state: version, vendor and
  // comments. From here on state_of gives null.
  record->analysis.reset();
}

}  // namespace

void attach_theora_analyser(stream_record* record) {
  record->on_page = analyse_theora_page;
  record->on_end = summarise_theora_stream;
  // A failed allocation leaves a null state behind the same release function. The handlers stay
  // bound all the same: pages are then drained through other_on_page, and the stream ends with the
  // plain record.
  record->analysis =
      analysis_handle(new (std::nothrow) theora_state, analysis_release{release_state});
  theora_state* state = state_of(record);
  if (state != nullptr)
    state->keep_texts = record->sink != nullptr && record->sink->end_stream != nullptr;
}

}  // namespace korrin
