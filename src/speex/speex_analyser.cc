/*
 * Follows one Speex stream page by page: a phase leads from the header packet through the comment
 * packet and any extra headers to the audio, and faults go to the record's sink as findings. The
 * state the handlers share hangs from record->analysis; it is made on attaching, updated by each
 * page and freed once the end record is written. The header has to be read first, since the extra
 * header count, the samples per packet and the decoder's setup come from it. Audio packets are
 * counted for the granule checks and, if asked for, decoded with libspeex.
 */
#include "speex/speex_analyser.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "base/wrapping.h"
#include "decode/decode_figures.h"
#include "decode/sample_figures.h"
#include "ogg/packet_assembler.h"
#include "report/values.h"
#include "rules/extended_codes.h"
#include "speex/speex_decoder.h"
#include "speex/speex_headers.h"

namespace korrin {
namespace {

// Which packet comes next.
constexpr int32_t expect_header = 0;
constexpr int32_t expect_comment = 1;
constexpr int32_t expect_extra = 2;
constexpr int32_t expect_audio = 3;

// The most floats of one decoded frame: 640 samples (ultra-wideband) of 2
// channels.
constexpr int32_t frame_floats = 1280;

// Under --decode: libspeex's decoder, the figures of what it decodes and
// the memory taken for it from the scan's bound.
struct speex_decoding {
  // The request the memory was taken from, and to which the state's destructor gives it back.
  decode_request* request = nullptr;
  speex_decoder_handle decoder;
  int64_t memory = 0;
  int64_t decoded = 0;  // sample frames handed on, after the end's trimming
  sample_figures figures;
  // Stays 0 when the figures could not be begun; packets are then still decoded for their errors,
  // but no figures are gathered or reported.
  int32_t figures_begun = 0;
  decode_figure_fields fields;
  float scaled[frame_floats];
};

// Everything known of one stream between its pages. It is not copyable, because a copy would give
// the same decode memory back twice.
struct speex_state {
  int32_t phase = expect_header;
  int32_t pages_seen = 0;
  speex_header header;
  int32_t header_sound = 0;  // the header passed every check
  int32_t header_read = 0;   // the header packet held all its fields
  std::string version;       // the header's version string up to its first NUL
  int32_t extra_left = 0;    // extra header packets still to come
  // Stays 0 unless the header passed every check, and sample_total then stays 0 with it.
  int64_t packet_samples = 0;
  int64_t audio_packets = 0;
  int64_t audio_pages = 0;
  int64_t sample_total = 0;  // audio packets times packet_samples
  // Tells a granule position of 0 from none seen yet, as granule_last is 0 in both cases.
  int32_t has_granule = 0;
  int64_t granule_last = 0;
  int64_t byte_total = 0;
  int64_t overhead_total = 0;  // header pages whole, page headers of audio pages
  // The offsets start at -1, which the summary takes as "packet not seen" and leaves the field
  // out.
  int64_t header_offset = -1;
  int64_t comment_offset = -1;
  int32_t keep_texts = 0;
  int32_t has_vendor = 0;
  int32_t has_comments = 0;
  std::string vendor;
  std::vector<std::string> comments;
  // The scan asked for the audio to be decoded; the decoding, once a sound
  // header set a decoder up.
  decode_request* decode = nullptr;
  std::unique_ptr<speex_decoding> decoding;

  speex_state() = default;
  ~speex_state() {
    // The memory is counted by hand against the scan's bound, so freeing the decoding alone would
    // leave it counted as taken. This body runs before the members are destroyed, so decoding can
    // still be read.
    if (decoding != nullptr) give_decode_memory(decoding->request, decoding->memory);
  }
  speex_state(const speex_state&) = delete;
  speex_state& operator=(const speex_state&) = delete;
};

void release_state(void* state) { delete static_cast<speex_state*>(state); }

// The release function serves as the type tag: only an analysis that carries release_state is cast
// to speex_state. The result is also null when attaching found no memory for the state, so callers
// have to test it.
speex_state* state_of(stream_record* record) {
  if (record->analysis.get_deleter().release != release_state) return nullptr;
  return static_cast<speex_state*>(record->analysis.get());
}

// page_finding asks for a report_code, which the extended codes are not, so stream_start only
// fills the place until the code is overwritten.
finding speex_finding(const stream_record& record, const page_view& page, extended_code code) {
  finding found = page_finding(record, page, report_code::stream_start);
  found.code = &code_entry(code);
  return found;
}

// Byte 26 of an Ogg page header is the segment count and the lacing values follow from byte 27, so
// the last of 3 lies at byte 29. A page without segments gives 0.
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
  // The format gets the stream number and then the value, so each caller's text needs exactly two
  // %d in that order.
  report_finding(record->sink, with_values(speex_finding(*record, page, code), values), format,
                 stream, value);
}

void read_header(stream_record* record, speex_state* state, const packet_view& packet,
                 const page_view& page) {
  const int32_t stream = record->stream_number;
  state->header_offset = packet.page_offset;
  // On a short packet header_read, header_sound and extra_left keep their zeros, so the comment
  // packet is followed directly by audio and no decoder is set up.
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
  state->header_read = 1;
  const speex_header& h = state->header;
  // The checks don't stop at the first fault, so one header can give several findings; a single
  // one is enough to keep header_sound at 0.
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
  // The expected frame size is looked up by mode, so it is compared only once the mode is known to
  // be in range.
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
  // A negative count never reaches extra_left, which the page handler counts down to exactly 0.
  if (h.extra_headers < 0) {
    ++faults;
    report_field(record, page, extended_code::speex_header_extra_headers, "extra_headers",
                 h.extra_headers, speex_extra_headers_at,
                 "WARNING: Speex header of stream %d: %d extra headers\n");
  } else {
    state->extra_left = h.extra_headers;
  }
  // The copy is made only when an end record will be wanted. Running out of memory costs the
  // version text alone, not the header's other fields.
  if (state->keep_texts) {
    try {
      state->version.assign(
          reinterpret_cast<const char*>(packet.content_at) + speex_version_string_at,
          static_cast<size_t>(h.version_string_size));
    } catch (const std::bad_alloc&) {
      state->version.clear();
    }
  }
  // With a frame size of 160 and 2 frames per packet, packet_samples becomes 320, the amount each
  // audio packet then adds to sample_total.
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
  // Shared by the three findings below; packet_byte is where the comment starts in the packet, not
  // the byte at fault.
  const report_value values[] = {
      integer_value("stream", stream), integer_value("comment_index", index),
      text_value("comment", at, size), integer_value("packet_byte", packet_byte)};
  // An empty comment skips the search and counts as one without a separator.
  const void* separator = size > 0 ? std::memchr(at, '=', static_cast<size_t>(size)) : nullptr;
  if (separator == nullptr) {
    report_finding(
        record->sink,
        with_values(speex_finding(*record, page, extended_code::speex_comment_no_separator),
                    values),
        "WARNING: Speex comment %d of stream %d has no '='\n", index, stream);
    return;
  }
  // For "TITLE=Air" the separator is at 5, so the name takes 5 bytes and the value 9 - 5 - 1 = 3.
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
  // A result short of value_size marks a fault inside the value; an empty value cannot give one.
  if (utf8_find_fault(at + name_size + 1, value_size, &fault) < value_size) {
    report_finding(
        record->sink,
        with_values(speex_finding(*record, page, extended_code::speex_comment_utf8), values),
        "WARNING: Speex comment %d of stream %d: value is not UTF-8\n", index, stream);
  }
}

// Checks the texts that could be located before it reports a fault of the layout, so a packet cut
// off in a later comment still has its earlier ones checked. A negative result from the parser
// ends the reading without a finding here.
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
      // The list is kept when the packet is whole or when only a comment's length is at fault, in
      // which case it holds the comments located. With any other fault has_comments stays 0 and
      // the end record has no list.
      if (layout.fault == speex_comment_whole || layout.fault == speex_comment_length) {
        for (const speex_span& comment : layout.comments) {
          state->comments.emplace_back(reinterpret_cast<const char*>(at + comment.at),
                                       static_cast<size_t>(comment.size));
        }
        state->has_comments = 1;
      }
    } catch (const std::bad_alloc&) {
      // Memory may run out halfway through the list, so both flags and both texts are reset
      // together and no partial list is reported.
      state->has_vendor = 0;
      state->has_comments = 0;
      state->vendor.clear();
      state->comments.clear();
    }
  }
  if (layout.fault == speex_comment_whole) return;
  // Indexed by layout.fault, so the order has to follow the parser's fault values. A whole packet
  // has already returned above.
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
  // In Ogg a granule position of -1 says that no packet ends on the page. It is therefore a fault
  // only if one did, and it leaves granule_last untouched.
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
  // The lower position still becomes granule_last below, so one step back gives one finding: 100,
  // 50, 60 is reported at 50 and not again at 60.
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
  // sample_total already includes this page's packets. After 5 packets of 320 samples it is 1600,
  // so a position of 1600 passes and 1601 is reported. Without a sound header the total means
  // nothing and the check is skipped.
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

// One decoded frame into the figures, from libspeex's scale (32768 full
// scale) to full scale at 1.
void take_frame(void* context, const speex_decoded_frame& frame) {
  // The context is the speex_decoding that begin_decoding handed to the decoder along with this
  // function.
  speex_decoding* d = static_cast<speex_decoding*>(context);
  // Counted before the checks below, so that a frame left out of the figures still moves the
  // position from which the last packet's trimming is reckoned.
  d->decoded = wrapping_add(d->decoded, int64_t{frame.sample_count});
  if (!d->figures_begun || frame.channel_count != d->figures.channels) return;
  const int64_t count = int64_t{frame.sample_count} * frame.channel_count;
  // Guards the fixed buffer scaled: 640 samples of 2 channels just fill its 1280 floats, and a
  // larger frame is left out of the figures.
  if (count > frame_floats) return;
  // A sample of 16384 becomes 0.5.
  for (int64_t i = 0; i < count; ++i) d->scaled[i] = frame.samples[i] / 32768.0f;
  add_samples(&d->figures, d->scaled, frame.sample_count);
}

// The header read under --decode: libspeex's decoder set up from its mode,
// rate, channels and frames per packet, within the scan's memory bound.
void begin_decoding(stream_record* record, speex_state* state) {
  if (state->decode == nullptr) return;
  // The decoder needs the mode, the rate, the channels and the frames per
  // packet; the header's other fields (which the analyser checks) play no
  // part in decoding.
  const speex_header& h = state->header;
  // The first reason that applies is the one reported. header_read is tested first, because
  // without it the fields of h were not all read from the packet.
  const char* fault = nullptr;
  if (!state->header_read)
    fault = "the header packet is cut short";
  else if (h.mode < 0 || h.mode > 2)
    fault = "the header's mode is none of libspeex's";
  else if (h.channels != 1 && h.channels != 2)
    fault = "the header gives neither 1 nor 2 channels";
  else if (h.rate <= 0)
    fault = "the header gives no sample rate";
  else if (h.frames_per_packet < 1)
    fault = "the header gives no frames per packet";
  if (fault != nullptr) {
    report_decode_setup(record, "Speex", fault);
    return;
  }
  // libspeex's state for the widest mode and the stereo handler's: some
  // tens of kilobytes.
  const int64_t bytes = (int64_t{64} << 10) + static_cast<int64_t>(sizeof(speex_decoding));
  // From here until the state holds the decoding, each way out has to give these bytes back
  // itself; afterwards the destructor of speex_state does it.
  if (!take_decode_memory(record, state->decode, bytes)) return;
  std::unique_ptr<speex_decoding> d(new (std::nothrow) speex_decoding);
  if (d == nullptr) {
    give_decode_memory(state->decode, bytes);
    report_decode_setup(record, "Speex", "memory ran out");
    return;
  }
  d->request = state->decode;
  d->memory = bytes;
  d->decoder =
      open_speex_decoder(h.mode, h.rate, h.channels, h.frames_per_packet, take_frame, d.get());
  // The failed decoding's own memory field is not acted on when d is destroyed, hence the explicit
  // return of the bytes.
  if (d->decoder == nullptr) {
    give_decode_memory(state->decode, bytes);
    report_decode_setup(record, "Speex",
                        "libspeex's decoder cannot be set up for the header's mode");
    return;
  }
  // 0 means the figures were begun. Any other result does not stop the decoding.
  if (begin_sample_figures(&d->figures, h.channels, h.rate) == 0) d->figures_begun = 1;
  // Moving the unique_ptr leaves the object where it is, so the context pointer given to the
  // decoder stays valid.
  state->decoding = std::move(d);
}

// Of an audio packet that spans pages, the bytes kept for the decoder:
// far more than any Speex packet holds, and little enough that a hostile
// packet of gigabytes leaves memory bounded.
constexpr int32_t audio_keep_bytes = 1 << 20;

// One audio packet through libspeex: a frame it cannot decode, and a packet
// of other than the header's frames per packet. The last packet of the
// stream's last page is trimmed to that page's granule position.
void decode_audio_packet(stream_record* record, speex_state* state, const packet_view& packet,
                         const page_view& page) {
  speex_decoding* d = state->decoding.get();
  if (d == nullptr) return;
  // Happens when a packet is larger than audio_keep_bytes and not all of it was held; decoding a
  // part would report errors that the stream does not have.
  if (packet.content_held < packet.content_size) {
    report_decode_packet(record, page, "Speex", packet.packet_number,
                         "the packet is longer than the bytes kept of it for decoding");
    return;
  }
  // Set only for a packet that ends the stream with a known granule position. With 960 sample
  // frames decoded so far and a position of 1000, 40 are kept; a position already passed gives 0,
  // not a negative count.
  int64_t keep = -1;
  if (packet.ends_stream != 0 && packet.granule >= 0) {
    keep = wrapping_sub(packet.granule, d->decoded);
    if (keep < 0) keep = 0;
  }
  // The frames reach take_frame and advance d->decoded as a result of this decoding, so keep has
  // to be worked out before it.
  const speex_decode_result result =
      speex_decode_packet(d->decoder.get(), packet.content_at, packet.content_size, keep);
  if (result.error != 0) {
    char error[96];
    // Both texts take the frame number as their only argument.
    std::snprintf(error, sizeof error,
                  result.error == -2 ? "speex_decode finds frame %d corrupt"
                                     : "frame %d reads past the packet's end",
                  static_cast<int>(result.frame));
    report_decode_packet(record, page, "Speex", packet.packet_number, error);
    return;
  }
  // The mismatch is reported in samples, not frames: 1 frame of 160 where the header says 2 gives
  // 160 against 320.
  const int64_t frame_size = speex_decoder_frame_size(d->decoder.get());
  if (result.frames != state->header.frames_per_packet)
    report_decode_length(record, page, "Speex", packet.packet_number, result.frames * frame_size,
                         int64_t{state->header.frames_per_packet} * frame_size);
}

// Runs for each page of the stream. The order inside matters: the assembler's keep limit is set
// before the page is added, and the packets are counted before the granule position is checked
// against them.
void analyse_speex_page(stream_record* record, const page_view& page) {
  speex_state* state = state_of(record);
  if (state == nullptr) {
    other_on_page(record, page);
    return;
  }
  // One segment with a lacing value below 255 is exactly one complete packet: a header of 80 bytes
  // is a single segment of lacing 80. A value of 255 would mean that the packet goes on.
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
  // their bytes is kept past its page, unless they are decoded.
  if (state->phase == expect_audio) {
    // Chosen once per page from the phase at its start, so a page that begins among the headers is
    // kept whole even if audio follows on it.
    const int32_t keep = state->decoding != nullptr ? audio_keep_bytes : 0;
    packet_assembler_keep_bytes(&record->assembler, keep, keep);
  } else {
    packet_assembler_keep_bytes(&record->assembler, packet_keep_all, packet_keep_all);
  }
  packet_assembler_add_page(&record->assembler, page);
  // Taken before the loop, because the packets of this page may move the phase on.
  const bool header_page = state->phase != expect_audio;
  packet_view packet;
  int32_t audio_completed = 0;
  for (;;) {
    const int32_t result = packet_assembler_next_packet(&record->assembler, &packet);
    if (result == 0) break;
    // A negative result brings no packet to read, but more may follow on the page; only 0 ends the
    // loop.
    if (result < 0) continue;
    switch (state->phase) {
      case expect_header:
        read_header(record, state, packet, page);
        // Needs the fields read_header has just stored. It runs even after findings, since the
        // decoder can do without some of the fields checked there.
        begin_decoding(record, state);
        state->phase = expect_comment;
        break;
      case expect_comment:
        read_comment(record, state, packet, page);
        // The phase moves on whatever the reading found, so a damaged comment packet does not
        // cause the next packet to be read as comments.
        state->phase = state->extra_left > 0 ? expect_extra : expect_audio;
        break;
      case expect_extra:
        // Extra headers are only counted off; nothing in them is read.
        state->extra_left -= 1;
        if (state->extra_left == 0) state->phase = expect_audio;
        break;
      default:
        audio_completed += 1;
        state->audio_packets += 1;
        state->sample_total = wrapping_add(state->sample_total, state->packet_samples);
        decode_audio_packet(record, state, packet, page);
        break;
    }
  }
  const int64_t page_bytes = int64_t{page.header_size} + page.body_size;
  state->byte_total = wrapping_add(state->byte_total, page_bytes);
  // A page that began among the headers but completed an audio packet is counted as an audio page.
  // With 28 bytes of page header and 80 of body, a header page adds 108 to the overhead and an
  // audio page only 28.
  if (header_page && audio_completed == 0) {
    state->overhead_total = wrapping_add(state->overhead_total, page_bytes);
    return;
  }
  state->overhead_total = wrapping_add(state->overhead_total, int64_t{page.header_size});
  state->audio_pages += 1;
  check_granule(record, state, page, audio_completed);
}

// The summary itself adds at most 22 fields, and the decode figures come on top. add checks no
// bound, so a new field has to fit in here.
constexpr int32_t speex_field_limit = 24 + decode_figure_field_count;

// Writes the end record from the collected state and then frees that state. Fields that rest on
// the header appear only if it was sound, while byte counts, texts and offsets are reported on
// their own conditions.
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
    // A sound header has a rate above 0, so the division is defined. A position of 80000 at 16000
    // Hz gives 5 seconds.
    const double seconds = static_cast<double>(playback) / static_cast<double>(h.rate);
    add(integer_value("playback_samples", playback));
    add(real_value("playback_seconds", seconds));
    // A stream without playback length gets 0 instead of a division by zero. Over 5 seconds, 15000
    // bytes make 15000 * 8 / 5 / 1000 = 24 kbps; with 1000 of them overhead, the payload rate
    // below is 22.4.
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
  // Declared outside the block that fills it, so that the spans still exist when the report goes
  // out; they point into the strings of state->comments.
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
  speex_decoding* d = state->decoding.get();
  if (d != nullptr && d->figures_begun) {
    // The comparison gives 1 when the decoded samples equal the last granule position, 0 when they
    // differ and -1 when the stream had no position to compare with.
    const int64_t playback = state->granule_last < 0 ? 0 : state->granule_last;
    const int32_t matches =
        state->has_granule ? (d->figures.decoded_samples == playback ? 1 : 0) : -1;
    write_decode_figures(d->figures, matches, &d->fields);
    for (int32_t i = 0; i < d->fields.count; ++i) add(d->fields.fields[i]);
    report_figure_limits(record, d->figures, *d->request);
  }
  report.fields = fields;
  report.field_count = count;
  report_end_stream(record->sink, report);
  // Has to come after the report, whose texts are taken from the state. It also destroys the
  // decoding and so gives its memory back to the scan.
  record->analysis.reset();
}

}  // namespace

// The handlers are bound even if the allocation below fails; they then find a null state, pass
// pages to other_on_page and end with the plain stream report.
void attach_speex_analyser(stream_record* record) {
  record->on_page = analyse_speex_page;
  record->on_end = summarise_speex_stream;
  record->analysis =
      analysis_handle(new (std::nothrow) speex_state, analysis_release{release_state});
  speex_state* state = state_of(record);
  if (state != nullptr) {
    // Texts are copied only if the sink takes end records, as nothing else here uses the copies.
    state->keep_texts = record->sink != nullptr && record->sink->end_stream != nullptr;
    state->decode = decode_request_of(*record);
  }
}

}  // namespace korrin
