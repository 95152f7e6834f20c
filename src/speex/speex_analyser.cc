#include "speex/speex_analyser.h"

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

namespace korrin {
namespace {

// Which packet comes next.
constexpr int32_t expect_header = 0;
constexpr int32_t expect_comment = 1;
constexpr int32_t expect_extra = 2;
constexpr int32_t expect_audio = 3;

struct speex_state {
  int32_t phase = expect_header;
  int32_t pages_seen = 0;
  speex_header header;
  int32_t header_sound = 0;  // the header passed every check
  std::string version;       // the header's version string up to its first NUL
  int32_t extra_left = 0;    // extra header packets still to come
  int64_t packet_samples = 0;
  int64_t audio_packets = 0;
  int64_t audio_pages = 0;
  int64_t sample_total = 0;  // audio packets times packet_samples
  int32_t has_granule = 0;
  int64_t granule_last = 0;
  int64_t byte_total = 0;
  int64_t overhead_total = 0;  // header pages whole, page headers of audio pages
  int64_t header_offset = -1;
  int64_t comment_offset = -1;
  int32_t keep_texts = 0;
  int32_t has_vendor = 0;
  int32_t has_comments = 0;
  std::string vendor;
  std::vector<std::string> comments;
};

void release_state(void* state) { delete static_cast<speex_state*>(state); }

speex_state* state_of(stream_record* record) {
  if (record->analysis.get_deleter().release != release_state) return nullptr;
  return static_cast<speex_state*>(record->analysis.get());
}

finding speex_finding(const stream_record& record, const page_view& page, extended_code code) {
  finding found = page_finding(record, page, report_code::stream_start);
  found.code = &code_entry(code);
  return found;
}

int32_t segment_count(const page_view& page) { return page.header_at[26]; }
int32_t last_lacing(const page_view& page) {
  const int32_t count = segment_count(page);
  return count > 0 ? page.header_at[26 + count] : 0;
}

// One header field found out of its range.
void report_field(stream_record* record, const page_view& page, extended_code code,
                  const char* field, int32_t value, int32_t packet_byte, const char* format) {
  const int32_t stream = record->stream_number;
  const report_value values[] = {integer_value("stream", stream), integer_value(field, value),
                                 integer_value("packet_byte", packet_byte)};
  report_finding(record->sink, with_values(speex_finding(*record, page, code), values), format,
                 stream, value);
}

void read_header(stream_record* record, speex_state* state, const packet_view& packet,
                 const page_view& page) {
  const int32_t stream = record->stream_number;
  state->header_offset = packet.page_offset;
  if (parse_speex_header(packet.content_at, packet.content_size, &state->header) == 0) {
    const report_value values[] = {integer_value("stream", stream),
                                   integer_value("packet_size", packet.content_size),
                                   integer_value("expected", speex_header_size)};
    report_finding(
        record->sink,
        with_values(speex_finding(*record, page, extended_code::speex_header_short), values),
        "WARNING: Speex header of stream %d has %d bytes, not %d\n", stream, packet.content_size,
        speex_header_size);
    return;
  }
  const speex_header& h = state->header;
  int32_t faults = 0;
  if (h.version_id != 1) {
    ++faults;
    report_field(record, page, extended_code::speex_header_version, "version_id", h.version_id,
                 speex_version_id_at, "WARNING: Speex header of stream %d: version id %d, not 1\n");
  }
  if (h.header_size != speex_header_size) {
    ++faults;
    report_field(record, page, extended_code::speex_header_size, "header_size", h.header_size,
                 speex_header_size_at,
                 "WARNING: Speex header of stream %d: header size %d, not 80\n");
  }
  if (h.rate <= 0) {
    ++faults;
    report_field(record, page, extended_code::speex_header_rate, "rate", h.rate, speex_rate_at,
                 "WARNING: Speex header of stream %d: sample rate %d\n");
  }
  if (h.mode < 0 || h.mode > 2) {
    ++faults;
    report_field(record, page, extended_code::speex_header_mode, "mode", h.mode, speex_mode_at,
                 "WARNING: Speex header of stream %d: mode %d, not 0, 1 or 2\n");
  } else if (h.frame_size != speex_mode_frame_size(h.mode)) {
    ++faults;
    const report_value values[] = {integer_value("stream", stream),
                                   integer_value("frame_size", h.frame_size),
                                   integer_value("expected", speex_mode_frame_size(h.mode)),
                                   integer_value("packet_byte", speex_frame_size_at)};
    report_finding(
        record->sink,
        with_values(speex_finding(*record, page, extended_code::speex_header_frame_size), values),
        "WARNING: Speex header of stream %d: frame size %d, not the %d of mode %d\n", stream,
        h.frame_size, speex_mode_frame_size(h.mode), h.mode);
  }
  if (h.channels != 1 && h.channels != 2) {
    ++faults;
    report_field(record, page, extended_code::speex_header_channels, "channels", h.channels,
                 speex_channels_at,
                 "WARNING: Speex header of stream %d: %d channels, not 1 or 2\n");
  }
  if (h.frames_per_packet < 1) {
    ++faults;
    report_field(record, page, extended_code::speex_header_frames_per_packet, "frames_per_packet",
                 h.frames_per_packet, speex_frames_per_packet_at,
                 "WARNING: Speex header of stream %d: %d frames per packet\n");
  }
  if (h.extra_headers < 0) {
    ++faults;
    report_field(record, page, extended_code::speex_header_extra_headers, "extra_headers",
                 h.extra_headers, speex_extra_headers_at,
                 "WARNING: Speex header of stream %d: %d extra headers\n");
  } else {
    state->extra_left = h.extra_headers;
  }
  if (state->keep_texts) {
    try {
      state->version.assign(
          reinterpret_cast<const char*>(packet.content_at) + speex_version_string_at,
          static_cast<size_t>(h.version_string_size));
    } catch (const std::bad_alloc&) {
      state->version.clear();
    }
  }
  if (faults == 0) {
    state->header_sound = 1;
    // Both factors are checked positive above; 64 bits hold their product.
    state->packet_samples = int64_t{h.frame_size} * h.frames_per_packet;
  }
}

// A comment's field name, "=" and value: the first fault found, if any.
void check_one_comment(stream_record* record, const page_view& page, int32_t index,
                       const unsigned char* at, int32_t size, int32_t packet_byte) {
  const int32_t stream = record->stream_number;
  const report_value values[] = {
      integer_value("stream", stream), integer_value("comment_index", index),
      text_value("comment", at, size), integer_value("packet_byte", packet_byte)};
  const void* separator = size > 0 ? std::memchr(at, '=', static_cast<size_t>(size)) : nullptr;
  if (separator == nullptr) {
    report_finding(
        record->sink,
        with_values(speex_finding(*record, page, extended_code::speex_comment_no_separator),
                    values),
        "WARNING: Speex comment %d of stream %d has no '='\n", index, stream);
    return;
  }
  const int32_t name_size = static_cast<int32_t>(static_cast<const unsigned char*>(separator) - at);
  for (int32_t i = 0; i < name_size; ++i) {
    if (at[i] < 0x20 || at[i] > 0x7D) {
      report_finding(
          record->sink,
          with_values(speex_finding(*record, page, extended_code::speex_comment_field_name),
                      values),
          "WARNING: Speex comment %d of stream %d: field name byte 0x%02X at %d\n", index, stream,
          at[i], i);
      return;
    }
  }
  utf8_sequence fault;
  const int64_t value_size = size - name_size - 1;
  if (utf8_find_fault(at + name_size + 1, value_size, &fault) < value_size) {
    report_finding(
        record->sink,
        with_values(speex_finding(*record, page, extended_code::speex_comment_utf8), values),
        "WARNING: Speex comment %d of stream %d: value is not UTF-8\n", index, stream);
  }
}

void read_comment(stream_record* record, speex_state* state, const packet_view& packet,
                  const page_view& page) {
  const int32_t stream = record->stream_number;
  const unsigned char* at = packet.content_at;
  state->comment_offset = packet.page_offset;
  speex_comment_layout layout;
  if (parse_speex_comment_packet(at, packet.content_size, &layout) < 0) return;
  if (layout.has_vendor && !utf8_valid(at + layout.vendor.at, layout.vendor.size)) {
    const report_value values[] = {integer_value("stream", stream),
                                   text_value("vendor", at + layout.vendor.at, layout.vendor.size),
                                   integer_value("packet_byte", layout.vendor.at)};
    report_finding(
        record->sink,
        with_values(speex_finding(*record, page, extended_code::speex_comment_utf8), values),
        "WARNING: Speex vendor string of stream %d is not UTF-8\n", stream);
  }
  for (size_t i = 0; i < layout.comments.size(); ++i) {
    const speex_span& comment = layout.comments[i];
    check_one_comment(record, page, static_cast<int32_t>(i), at + comment.at, comment.size,
                      comment.at);
  }
  if (state->keep_texts && layout.has_vendor) {
    // Without memory for them the record goes without the texts.
    try {
      state->vendor.assign(reinterpret_cast<const char*>(at + layout.vendor.at),
                           static_cast<size_t>(layout.vendor.size));
      state->has_vendor = 1;
      if (layout.fault == speex_comment_whole || layout.fault == speex_comment_length) {
        for (const speex_span& comment : layout.comments) {
          state->comments.emplace_back(reinterpret_cast<const char*>(at + comment.at),
                                       static_cast<size_t>(comment.size));
        }
        state->has_comments = 1;
      }
    } catch (const std::bad_alloc&) {
      state->has_vendor = 0;
      state->has_comments = 0;
      state->vendor.clear();
      state->comments.clear();
    }
  }
  if (layout.fault == speex_comment_whole) return;
  static const char* const field_names[] = {"", "vendor_length", "count", "comment_length"};
  const report_value values[] = {integer_value("stream", stream),
                                 text_value("field", field_names[layout.fault]),
                                 integer_value("packet_byte", layout.fault_at),
                                 integer_value("packet_size", packet.content_size)};
  report_finding(
      record->sink,
      with_values(speex_finding(*record, page, extended_code::speex_comment_layout), values),
      "WARNING: Speex comment packet of stream %d: the %s at byte %d runs past its %d bytes\n",
      stream, field_names[layout.fault], layout.fault_at, packet.content_size);
}

// The granule checks of an audio page whose packets have been counted.
void check_granule(stream_record* record, speex_state* state, const page_view& page,
                   int32_t audio_completed) {
  const int64_t granule = page_granule(page);
  const int32_t stream = record->stream_number;
  if (granule == -1) {
    if (audio_completed > 0) {
      const report_value values[] = {integer_value("stream", stream),
                                     integer_value("packets", audio_completed)};
      report_finding(
          record->sink,
          with_values(speex_finding(*record, page, extended_code::speex_granule_missing), values),
          "WARNING: A page of Speex stream %d completes %d packets but has granule position -1\n",
          stream, audio_completed);
    }
    return;
  }
  if (state->has_granule && granule < state->granule_last) {
    const report_value values[] = {integer_value("stream", stream),
                                   integer_value("previous", state->granule_last),
                                   integer_value("granule", granule)};
    report_finding(
        record->sink,
        with_values(speex_finding(*record, page, extended_code::speex_granule_decreases), values),
        "WARNING: Granule position of Speex stream %d decreases from %lld to %lld\n", stream,
        static_cast<long long>(state->granule_last), static_cast<long long>(granule));
  }
  state->has_granule = 1;
  state->granule_last = granule;
  if (state->header_sound && granule > state->sample_total) {
    const report_value values[] = {integer_value("stream", stream),
                                   integer_value("granule", granule),
                                   integer_value("samples", state->sample_total)};
    report_finding(
        record->sink,
        with_values(speex_finding(*record, page, extended_code::speex_granule_beyond), values),
        "WARNING: Granule position %lld of Speex stream %d is beyond the %lld samples its "
        "packets complete\n",
        static_cast<long long>(granule), stream, static_cast<long long>(state->sample_total));
  }
}

void analyse_speex_page(stream_record* record, const page_view& page) {
  speex_state* state = state_of(record);
  if (state == nullptr) {
    other_on_page(record, page);
    return;
  }
  if (state->pages_seen == 0 && (segment_count(page) != 1 || last_lacing(page) == 255)) {
    const report_value values[] = {integer_value("stream", record->stream_number),
                                   integer_value("segments", segment_count(page))};
    report_finding(
        record->sink,
        with_values(speex_finding(*record, page, extended_code::speex_header_page), values),
        "WARNING: The first page of Speex stream %d holds more than its header\n",
        record->stream_number);
  }
  state->pages_seen += 1;
  // Headers are read whole; audio packets are only counted, so none of
  // their bytes is kept past its page.
  if (state->phase == expect_audio) {
    packet_assembler_keep_bytes(&record->assembler, 0, 0);
  } else {
    packet_assembler_keep_bytes(&record->assembler, packet_keep_all, packet_keep_all);
  }
  packet_assembler_add_page(&record->assembler, page);
  const bool header_page = state->phase != expect_audio;
  packet_view packet;
  int32_t audio_completed = 0;
  for (;;) {
    const int32_t result = packet_assembler_next_packet(&record->assembler, &packet);
    if (result == 0) break;
    if (result < 0) continue;
    switch (state->phase) {
      case expect_header:
        read_header(record, state, packet, page);
        state->phase = expect_comment;
        break;
      case expect_comment:
        read_comment(record, state, packet, page);
        state->phase = state->extra_left > 0 ? expect_extra : expect_audio;
        break;
      case expect_extra:
        state->extra_left -= 1;
        if (state->extra_left == 0) state->phase = expect_audio;
        break;
      default:
        audio_completed += 1;
        state->audio_packets += 1;
        state->sample_total = wrapping_add(state->sample_total, state->packet_samples);
        break;
    }
  }
  const int64_t page_bytes = int64_t{page.header_size} + page.body_size;
  state->byte_total = wrapping_add(state->byte_total, page_bytes);
  if (header_page && audio_completed == 0) {
    state->overhead_total = wrapping_add(state->overhead_total, page_bytes);
    return;
  }
  state->overhead_total = wrapping_add(state->overhead_total, int64_t{page.header_size});
  state->audio_pages += 1;
  check_granule(record, state, page, audio_completed);
}

constexpr int32_t speex_field_limit = 24;

void summarise_speex_stream(stream_record* record) {
  speex_state* state = state_of(record);
  stream_report report = plain_stream_report(*record);
  if (state == nullptr) {
    report_end_stream(record->sink, report);
    return;
  }
  report_value fields[speex_field_limit];
  int32_t count = 0;
  auto add = [&fields, &count](report_value value) { fields[count++] = value; };
  const speex_header& h = state->header;
  if (state->header_sound) {
    add(text_value("speex_version", state->version.data(), std::ssize(state->version)));
    add(integer_value("rate", h.rate));
    add(integer_value("mode", h.mode));
    add(integer_value("channels", h.channels));
    add(integer_value("bitrate", h.bitrate));
    add(integer_value("vbr", h.vbr));
    add(integer_value("frame_size", h.frame_size));
    add(integer_value("frames_per_packet", h.frames_per_packet));
    add(integer_value("extra_headers", h.extra_headers));
    add(integer_value("packet_samples", state->packet_samples));
    add(integer_value("packet_count", state->audio_packets));
    add(integer_value("page_count", state->audio_pages));
  }
  add(integer_value("data_bytes", state->byte_total));
  add(integer_value("overhead_bytes", state->overhead_total));
  if (state->header_sound) {
    // The playback length is the last granule position: Speex streams
    // start at 0, and the encoder's delay is already taken off it.
    int64_t playback = state->has_granule ? state->granule_last : 0;
    if (playback < 0) playback = 0;
    const double seconds = static_cast<double>(playback) / static_cast<double>(h.rate);
    add(integer_value("playback_samples", playback));
    add(real_value("playback_seconds", seconds));
    const double bitrate =
        seconds == 0 ? 0 : static_cast<double>(wrapping_mul(state->byte_total, 8)) / seconds / 1000;
    const double payload = seconds == 0
                               ? 0
                               : static_cast<double>(wrapping_mul(
                                     wrapping_sub(state->byte_total, state->overhead_total), 8)) /
                                     seconds / 1000;
    add(real_value("bitrate_kbps", bitrate));
    add(real_value("bitrate_without_overhead_kbps", payload));
  }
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
  if (state->header_offset >= 0) add(integer_value("header_offset", state->header_offset));
  if (state->comment_offset >= 0) add(integer_value("comment_offset", state->comment_offset));
  report.fields = fields;
  report.field_count = count;
  report_end_stream(record->sink, report);
  record->analysis.reset();
}

}  // namespace

void attach_speex_analyser(stream_record* record) {
  record->on_page = analyse_speex_page;
  record->on_end = summarise_speex_stream;
  record->analysis =
      analysis_handle(new (std::nothrow) speex_state, analysis_release{release_state});
  speex_state* state = state_of(record);
  if (state != nullptr)
    state->keep_texts = record->sink != nullptr && record->sink->end_stream != nullptr;
}

}  // namespace korrin
