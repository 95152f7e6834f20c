#include "vorbis/vorbis_analyser.h"

#include <nettle/sha2.h>
#include <vorbis/codec.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/hex_digits.h"
#include "base/utf8.h"
#include "base/wrapping.h"
#include "decode/decode_figures.h"
#include "decode/sample_figures.h"
#include "ogg/packet_assembler.h"
#include "report/values.h"
#include "rules/extended_codes.h"
#include "vorbis/vorbis_decoder.h"
#include "vorbis/vorbis_headers.h"

namespace korrin {
namespace {

// Which packet comes next.
constexpr int32_t expect_id = 0;
constexpr int32_t expect_comment = 1;
constexpr int32_t expect_setup = 2;
constexpr int32_t expect_audio = 3;

// Samples interleaved for the figures at a time: a fixed block, whatever
// the channels.
constexpr int32_t chunk_floats = 8192;

// Under --decode: libvorbis's synthesis, the figures of what it decodes
// and the memory taken for it from the scan's bound.
struct vorbis_decoding {
  decode_request* request = nullptr;
  vorbis_decoder_handle decoder;
  int64_t memory = 0;
  // A packet was left out of the run (too long to hold): the next one's
  // length is not held to its block sizes.
  int32_t skip_length = 0;
  sample_figures figures;
  int32_t figures_begun = 0;
  decode_figure_fields fields;
  float chunk[chunk_floats];
};

struct vorbis_state {
  int32_t phase = expect_id;
  int32_t pages_seen = 0;
  vorbis_id_header id;
  int32_t id_sound = 0;  // the identification header passed every check
  // libvorbis's reading of the headers: the identification header as it
  // stands, a comment header of its own (the stream's is checked here, and
  // a damaged one must not keep the setup header from being read), then
  // the setup header.
  vorbis_info info;
  vorbis_comment comment;
  int32_t library_has_id = 0;
  int32_t setup_read = 0;
  // libvorbis's block size for an audio packet by its first byte, which
  // holds the packet-type bit and the mode number (at most six bits): the
  // size, or its error (OV_ENOTAUDIO, OV_EBADPACKET). Filled once the
  // setup header is read, so that each packet costs a lookup.
  long blocksize_by_first_byte[256] = {};
  int32_t next_packet_number = 0;
  // Audio: the block size of the latest packet sized (0 before the first
  // and after a loss, so the next completes no samples), the samples
  // completed so far, and the packets and pages they came in.
  int64_t previous_block = 0;
  int64_t sample_total = 0;
  int64_t audio_packets = 0;
  int64_t audio_pages = 0;
  int64_t packet_samples_max = 0;
  int64_t packet_samples_min = 0;
  int64_t page_samples_max = 0;
  int64_t page_samples_min = 0;
  int64_t second_packet_samples = -1;  // what the second sized packet completes
  // The granule position of the start of the audio (granule minus the
  // samples counted, at the first audio page with one); unset until then,
  // and again after a loss.
  int32_t has_base = 0;
  int64_t granule_base = 0;
  int64_t start_offset = 0;  // the first base: the stream's start, 0 when it began at 0 or before
  int32_t has_granule = 0;
  int64_t granule_last = 0;    // latest granule position of an audio page, when has_granule
  int64_t byte_total = 0;      // header and body bytes of every page handled
  int64_t overhead_total = 0;  // header pages whole, page headers of audio pages
  // Where the pages that end the three headers stand; -1 until met.
  int64_t id_header_offset = -1;
  int64_t comment_header_offset = -1;
  int64_t setup_header_offset = -1;
  // The comment header as the end record shows it, kept only where the sink
  // takes end records: has_vendor once the vendor string was read,
  // has_comments once the count was sound.
  int32_t keep_texts = 0;
  int32_t has_vendor = 0;
  int32_t has_comments = 0;
  std::string vendor;
  std::vector<std::string> comments;
  // SHA-256 over every packet after the headers, each as its length in 4
  // bytes little-endian and then its bytes.
  sha256_ctx audio_digest;
  int32_t digest_whole = 1;  // no packet was longer than the bytes kept of it
  // 0 where the sink shows no stream record (comment_keeping's
  // record_digests): hashing the audio is most of the scan's time.
  int32_t digest_audio = 1;
  // The scan asked for the audio to be decoded; the decoding, once the
  // setup header was read and a decoder set up.
  decode_request* decode = nullptr;
  std::unique_ptr<vorbis_decoding> decoding;

  vorbis_state() {
    vorbis_info_init(&info);
    vorbis_comment_init(&comment);
    sha256_init(&audio_digest);
  }
  ~vorbis_state() {
    // The decoder goes before the vorbis_info it reads.
    if (decoding != nullptr) {
      decoding->decoder.reset();
      give_decode_memory(decoding->request, decoding->memory);
    }
    vorbis_comment_clear(&comment);
    vorbis_info_clear(&info);
  }
  vorbis_state(const vorbis_state&) = delete;
  vorbis_state& operator=(const vorbis_state&) = delete;
};

void release_state(void* state) { delete static_cast<vorbis_state*>(state); }

vorbis_state* state_of(stream_record* record) {
  if (record->analysis.get_deleter().release != release_state) return nullptr;
  return static_cast<vorbis_state*>(record->analysis.get());
}

// A finding of an extended code about one page of the stream.
finding vorbis_finding(const stream_record& record, const page_view& page, extended_code code) {
  finding found = page_finding(record, page, report_code::stream_start);
  found.code = &code_entry(code);
  return found;
}

// The segment count and the last lacing value of a page.
int32_t segment_count(const page_view& page) { return page.header_at[26]; }
int32_t last_lacing(const page_view& page) {
  const int32_t count = segment_count(page);
  return count > 0 ? page.header_at[26 + count] : 0;
}

const char* library_error_name(int32_t result) {
  switch (result) {
    case OV_EFAULT:
      return "OV_EFAULT";
    case OV_EIMPL:
      return "OV_EIMPL";
    case OV_EINVAL:
      return "OV_EINVAL";
    case OV_ENOTVORBIS:
      return "OV_ENOTVORBIS";
    case OV_EBADHEADER:
      return "OV_EBADHEADER";
    case OV_EVERSION:
      return "OV_EVERSION";
    case OV_ENOTAUDIO:
      return "OV_ENOTAUDIO";
    case OV_EBADPACKET:
      return "OV_EBADPACKET";
    default:
      return "an unknown error";
  }
}

// Hands one header to libvorbis; returns its result (0 when it took it).
int32_t library_header(vorbis_state* state, const unsigned char* at, int32_t size, int32_t first) {
  ogg_packet packet{};
  // libvorbis reads the packet and never writes to it.
  packet.packet = const_cast<unsigned char*>(at);
  packet.bytes = size;
  packet.b_o_s = first;
  packet.packetno = state->next_packet_number++;
  return vorbis_synthesis_headerin(&state->info, &state->comment, &packet);
}

void read_id_header(stream_record* record, vorbis_state* state, const packet_view& packet,
                    const page_view& page) {
  const int32_t stream = record->stream_number;
  if (parse_vorbis_id_header(packet.content_at, packet.content_size, &state->id) == 0) {
    const report_value values[] = {integer_value("stream", stream),
                                   integer_value("packet_size", packet.content_size),
                                   integer_value("expected", vorbis_id_header_size)};
    report_finding(
        record->sink,
        with_values(vorbis_finding(*record, page, extended_code::vorbis_header_short), values),
        "WARNING: Vorbis identification header of stream %d has %d bytes, not %d\n", stream,
        packet.content_size, vorbis_id_header_size);
    return;
  }
  const vorbis_id_header& id = state->id;
  int32_t faults = 0;
  if (id.version != 0) {
    ++faults;
    const report_value values[] = {integer_value("stream", stream),
                                   integer_value("version", id.version),
                                   integer_value("packet_byte", vorbis_id_version_at)};
    report_finding(
        record->sink,
        with_values(vorbis_finding(*record, page, extended_code::vorbis_header_version), values),
        "WARNING: Vorbis identification header of stream %d: version %u, not 0\n", stream,
        id.version);
  }
  if (id.channels == 0) {
    ++faults;
    const report_value values[] = {integer_value("stream", stream),
                                   integer_value("packet_byte", vorbis_id_channels_at)};
    report_finding(
        record->sink,
        with_values(vorbis_finding(*record, page, extended_code::vorbis_header_channels), values),
        "WARNING: Vorbis identification header of stream %d: 0 channels\n", stream);
  }
  if (id.rate == 0) {
    ++faults;
    const report_value values[] = {integer_value("stream", stream),
                                   integer_value("packet_byte", vorbis_id_rate_at)};
    report_finding(
        record->sink,
        with_values(vorbis_finding(*record, page, extended_code::vorbis_header_rate), values),
        "WARNING: Vorbis identification header of stream %d: sample rate 0\n", stream);
  }
  if (!vorbis_blocksizes_sound(id)) {
    ++faults;
    const report_value values[] = {integer_value("stream", stream),
                                   integer_value("blocksize_0_exponent", id.blocksize_0_exponent),
                                   integer_value("blocksize_1_exponent", id.blocksize_1_exponent),
                                   integer_value("packet_byte", vorbis_id_blocksize_at)};
    report_finding(
        record->sink,
        with_values(vorbis_finding(*record, page, extended_code::vorbis_header_blocksize), values),
        "WARNING: Vorbis identification header of stream %d: block sizes 2^%d and 2^%d, not two "
        "of 2^6 to 2^13 in order\n",
        stream, id.blocksize_0_exponent, id.blocksize_1_exponent);
  }
  if (id.framing == 0) {
    ++faults;
    const report_value values[] = {integer_value("stream", stream),
                                   integer_value("packet_byte", vorbis_id_framing_at)};
    report_finding(
        record->sink,
        with_values(vorbis_finding(*record, page, extended_code::vorbis_header_framing), values),
        "WARNING: Vorbis identification header of stream %d: framing bit not set\n", stream);
  }
  state->id_header_offset = packet.page_offset;
  if (faults == 0) {
    state->id_sound = 1;
    state->library_has_id =
        library_header(state, packet.content_at, packet.content_size, 1) == 0 ? 1 : 0;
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
        with_values(vorbis_finding(*record, page, extended_code::vorbis_comment_no_separator),
                    values),
        "WARNING: Vorbis comment %d of stream %d has no '='\n", index, stream);
    return;
  }
  const int32_t name_size = static_cast<int32_t>(static_cast<const unsigned char*>(separator) - at);
  for (int32_t i = 0; i < name_size; ++i) {
    if (at[i] < 0x20 || at[i] > 0x7D) {
      report_finding(
          record->sink,
          with_values(vorbis_finding(*record, page, extended_code::vorbis_comment_field_name),
                      values),
          "WARNING: Vorbis comment %d of stream %d: field name byte 0x%02X at %d\n", index, stream,
          at[i], i);
      return;
    }
  }
  utf8_sequence fault;
  const int64_t value_size = size - name_size - 1;
  if (utf8_find_fault(at + name_size + 1, value_size, &fault) < value_size) {
    report_finding(
        record->sink,
        with_values(vorbis_finding(*record, page, extended_code::vorbis_comment_utf8), values),
        "WARNING: Vorbis comment %d of stream %d: value is not UTF-8\n", index, stream);
  }
}

void read_comment_header(stream_record* record, vorbis_state* state, const packet_view& packet,
                         const page_view& page) {
  const int32_t stream = record->stream_number;
  const unsigned char* at = packet.content_at;
  vorbis_comment_layout layout;
  if (parse_vorbis_comment_header(at, packet.content_size, &layout) < 0) return;
  if (layout.has_vendor && !utf8_valid(at + layout.vendor.at, layout.vendor.size)) {
    const report_value values[] = {integer_value("stream", stream),
                                   text_value("vendor", at + layout.vendor.at, layout.vendor.size),
                                   integer_value("packet_byte", layout.vendor.at)};
    report_finding(
        record->sink,
        with_values(vorbis_finding(*record, page, extended_code::vorbis_comment_vendor_utf8),
                    values),
        "WARNING: Vorbis vendor string of stream %d is not UTF-8\n", stream);
  }
  for (size_t i = 0; i < layout.comments.size(); ++i) {
    const vorbis_span& comment = layout.comments[i];
    check_one_comment(record, page, static_cast<int32_t>(i), at + comment.at, comment.size,
                      comment.at);
  }
  if (layout.fault != vorbis_comment_not_header) state->comment_header_offset = packet.page_offset;
  if (state->keep_texts && layout.has_vendor) {
    // Without memory for them the record goes without the texts.
    try {
      state->vendor.assign(reinterpret_cast<const char*>(at + layout.vendor.at),
                           static_cast<size_t>(layout.vendor.size));
      state->has_vendor = 1;
      if (layout.fault == vorbis_comment_whole || layout.fault == vorbis_comment_framing ||
          layout.fault == vorbis_comment_length) {
        for (const vorbis_span& comment : layout.comments) {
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
  const report_value values[] = {integer_value("stream", stream),
                                 integer_value("packet_byte", layout.fault_at),
                                 integer_value("packet_size", packet.content_size)};
  switch (layout.fault) {
    case vorbis_comment_not_header:
      report_finding(
          record->sink,
          with_values(vorbis_finding(*record, page, extended_code::vorbis_comment_header), values),
          "WARNING: The second packet of Vorbis stream %d is not a comment header\n", stream);
      break;
    case vorbis_comment_vendor_length:
      report_finding(
          record->sink,
          with_values(vorbis_finding(*record, page, extended_code::vorbis_comment_vendor_length),
                      values),
          "WARNING: Vorbis vendor length at byte %d of stream %d's comment header runs past its "
          "%d bytes\n",
          layout.fault_at, stream, packet.content_size);
      break;
    case vorbis_comment_count:
      report_finding(
          record->sink,
          with_values(vorbis_finding(*record, page, extended_code::vorbis_comment_count), values),
          "WARNING: Vorbis comment count at byte %d of stream %d's comment header runs past its "
          "%d bytes\n",
          layout.fault_at, stream, packet.content_size);
      break;
    case vorbis_comment_length:
      report_finding(
          record->sink,
          with_values(vorbis_finding(*record, page, extended_code::vorbis_comment_length), values),
          "WARNING: Vorbis comment %d's length at byte %d of stream %d's comment header runs "
          "past its %d bytes\n",
          static_cast<int32_t>(layout.comments.size()), layout.fault_at, stream,
          packet.content_size);
      break;
    case vorbis_comment_framing:
      report_finding(
          record->sink,
          with_values(vorbis_finding(*record, page, extended_code::vorbis_comment_framing), values),
          "WARNING: Vorbis comment header of stream %d has no framing bit at byte %d\n", stream,
          layout.fault_at);
      break;
    default:
      break;
  }
  // libvorbis reads a comment header of its own (no vendor, no comments).
  if (state->library_has_id) {
    static const unsigned char empty_comment[] = {3, 'v', 'o', 'r', 'b', 'i', 's', 0,
                                                  0, 0,   0,   0,   0,   0,   0,   1};
    if (library_header(state, empty_comment, static_cast<int32_t>(sizeof empty_comment), 0) != 0)
      state->library_has_id = 0;
  }
}

// The setup header, read by libvorbis after the identification header and
// a comment header of its own; only a sound identification header is
// handed on, so a refusal here is the setup header's.
void read_setup_header(stream_record* record, vorbis_state* state, const packet_view& packet,
                       const page_view& page) {
  state->setup_header_offset = packet.page_offset;
  if (!state->library_has_id) return;
  const int32_t result = library_header(state, packet.content_at, packet.content_size, 0);
  if (result == 0) {
    state->setup_read = 1;
    for (int32_t byte = 0; byte < 256; ++byte) {
      unsigned char first = static_cast<unsigned char>(byte);
      ogg_packet op{};
      op.packet = &first;
      op.bytes = 1;
      state->blocksize_by_first_byte[byte] = vorbis_packet_blocksize(&state->info, &op);
    }
    return;
  }
  const char* error = library_error_name(result);
  const report_value values[] = {integer_value("stream", record->stream_number),
                                 text_value("library_error", error),
                                 integer_value("packet_size", packet.content_size)};
  report_finding(
      record->sink,
      with_values(vorbis_finding(*record, page, extended_code::vorbis_setup_invalid), values),
      "WARNING: libvorbis refuses the setup header of Vorbis stream %d: %s\n",
      record->stream_number, error);
}

void report_setup_page(stream_record* record, const page_view& page) {
  const report_value values[] = {integer_value("stream", record->stream_number)};
  report_finding(
      record->sink,
      with_values(vorbis_finding(*record, page, extended_code::vorbis_setup_page), values),
      "WARNING: The first audio packet of Vorbis stream %d does not begin a new page\n",
      record->stream_number);
}

// Of an audio packet that spans pages, the bytes kept for its digest: far
// more than any encoder's packet holds, and little enough that a hostile
// packet of gigabytes leaves memory bounded (its digest is then not given).
constexpr int32_t audio_keep_bytes = 1 << 20;

void digest_packet(vorbis_state* state, const packet_view& packet) {
  if (packet.content_held < packet.content_size) state->digest_whole = 0;
  if (!state->digest_whole || !state->digest_audio) return;
  const uint32_t size = static_cast<uint32_t>(packet.content_size);
  const uint8_t length[4] = {static_cast<uint8_t>(size), static_cast<uint8_t>(size >> 8),
                             static_cast<uint8_t>(size >> 16), static_cast<uint8_t>(size >> 24)};
  sha256_update(&state->audio_digest, sizeof length, length);
  if (packet.content_size > 0)
    sha256_update(&state->audio_digest, static_cast<size_t>(packet.content_size),
                  packet.content_at);
}

// What one page's audio packets completed.
struct page_tally {
  int64_t samples = 0;
  // The fewest and most samples one audio packet of the page completed
  // (-1: no audio packet).
  int64_t packet_samples_min = -1;
  int64_t packet_samples_max = -1;
  int32_t packets = 0;  // every packet taken out, headers included
  int32_t lost = 0;     // the assembler reported a loss before a packet of the page
};

// Sizes one audio packet with libvorbis and counts the samples it
// completes: a quarter of the previous block and a quarter of its own.
// Returns them, or -1 for a packet that is not sized.
int64_t read_audio_packet(stream_record* record, vorbis_state* state, const packet_view& packet,
                          const page_view& page, page_tally* tally) {
  // A packet of no bytes decodes to nothing and leaves the window as it was.
  if (packet.content_size <= 0 || !state->setup_read) return -1;
  const long block = state->blocksize_by_first_byte[packet.content_at[0]];
  if (block <= 0) {
    const bool header = (packet.content_at[0] & 0x01) != 0;
    const report_value values[] = {integer_value("stream", record->stream_number),
                                   integer_value("packet_number", packet.packet_number),
                                   integer_value("packet_size", packet.content_size)};
    if (header) {
      report_finding(
          record->sink,
          with_values(vorbis_finding(*record, page, extended_code::vorbis_packet_type), values),
          "WARNING: Packet %lld of Vorbis stream %d is a header packet among the audio\n",
          static_cast<long long>(packet.packet_number), record->stream_number);
    } else {
      report_finding(
          record->sink,
          with_values(vorbis_finding(*record, page, extended_code::vorbis_packet_mode), values),
          "WARNING: Packet %lld of Vorbis stream %d has a mode number its setup header does not "
          "define\n",
          static_cast<long long>(packet.packet_number), record->stream_number);
    }
    return -1;
  }
  const int64_t samples = state->previous_block == 0 ? 0 : state->previous_block / 4 + block / 4;
  state->previous_block = block;
  state->audio_packets += 1;
  if (state->audio_packets == 2) state->second_packet_samples = samples;
  state->sample_total = wrapping_add(state->sample_total, samples);
  tally->samples += samples;
  if (tally->packet_samples_min < 0 || samples < tally->packet_samples_min)
    tally->packet_samples_min = samples;
  if (samples > tally->packet_samples_max) tally->packet_samples_max = samples;
  if (state->audio_packets == 1 || samples > state->packet_samples_max)
    state->packet_samples_max = samples;
  if (state->audio_packets == 1 || samples < state->packet_samples_min)
    state->packet_samples_min = samples;
  return samples;
}

// The granule checks of an audio page whose packets have been read.
void check_granule(stream_record* record, vorbis_state* state, const page_view& page,
                   const page_tally& tally, int32_t audio_completed) {
  const int64_t granule = page_granule(page);
  const int32_t stream = record->stream_number;
  const bool last_page = page_ends_stream(page) != 0;
  if (granule == -1) {
    if (audio_completed > 0) {
      const report_value values[] = {integer_value("stream", stream),
                                     integer_value("packets", audio_completed)};
      report_finding(
          record->sink,
          with_values(vorbis_finding(*record, page, extended_code::vorbis_granule_missing), values),
          "WARNING: A page of Vorbis stream %d completes %d packets but has granule position "
          "-1\n",
          stream, audio_completed);
    }
    return;
  }
  if (tally.packets == 0) {
    const report_value values[] = {integer_value("stream", stream),
                                   integer_value("granule", granule)};
    report_finding(
        record->sink,
        with_values(vorbis_finding(*record, page, extended_code::vorbis_granule_no_packet), values),
        "WARNING: Granule position %lld on a page of Vorbis stream %d that completes no "
        "packet\n",
        static_cast<long long>(granule), stream);
    return;
  }
  if (state->has_granule && granule < state->granule_last) {
    const report_value values[] = {integer_value("stream", stream),
                                   integer_value("previous", state->granule_last),
                                   integer_value("granule", granule)};
    report_finding(
        record->sink,
        with_values(vorbis_finding(*record, page, extended_code::vorbis_granule_decreases), values),
        "WARNING: Granule position of Vorbis stream %d decreases from %lld to %lld\n", stream,
        static_cast<long long>(state->granule_last), static_cast<long long>(granule));
  }
  const bool first = !state->has_granule;
  state->has_granule = 1;
  state->granule_last = granule;
  if (!state->has_base) {
    // The first granule fixes where the audio starts; after a loss, the
    // next one fixes it again, since the samples lost are not counted.
    state->has_base = 1;
    state->granule_base = wrapping_sub(granule, state->sample_total);
    if (!first) return;
    if (state->granule_base > 0) {
      state->start_offset = state->granule_base;
      const report_value values[] = {integer_value("stream", stream),
                                     integer_value("start", state->granule_base)};
      report_finding(
          record->sink,
          with_values(vorbis_finding(*record, page, extended_code::vorbis_granule_live_start),
                      values),
          "Vorbis stream %d begins at sample %lld, as a live stream does\n", stream,
          static_cast<long long>(state->granule_base));
      return;
    }
    if (state->granule_base < 0 && !last_page) {
      const int64_t discarded = -state->granule_base;
      const int64_t limit = state->second_packet_samples < 0 ? 0 : state->second_packet_samples;
      if (discarded > limit) {
        const report_value values[] = {integer_value("stream", stream),
                                       integer_value("discarded", discarded),
                                       integer_value("limit", limit)};
        report_finding(
            record->sink,
            with_values(vorbis_finding(*record, page, extended_code::vorbis_granule_start_trim),
                        values),
            "WARNING: The first granule position of Vorbis stream %d discards %lld samples, more "
            "than the %lld its first two packets overlap\n",
            stream, static_cast<long long>(discarded), static_cast<long long>(limit));
      }
      // Samples before time zero are discarded; later granule positions
      // are held to the same start.
      return;
    }
    if (state->granule_base < 0) state->granule_base = 0;
  }
  const int64_t counted = wrapping_add(state->granule_base, state->sample_total);
  if (granule > counted) {
    const report_value values[] = {integer_value("stream", stream),
                                   integer_value("granule", granule),
                                   integer_value("samples", counted)};
    report_finding(
        record->sink,
        with_values(vorbis_finding(*record, page, extended_code::vorbis_granule_behind), values),
        "WARNING: Granule position %lld of Vorbis stream %d is beyond the %lld samples its "
        "packets complete\n",
        static_cast<long long>(granule), stream, static_cast<long long>(counted));
  } else if (granule < counted && !last_page) {
    const report_value values[] = {integer_value("stream", stream),
                                   integer_value("granule", granule),
                                   integer_value("samples", counted)};
    report_finding(
        record->sink,
        with_values(vorbis_finding(*record, page, extended_code::vorbis_granule_ahead), values),
        "WARNING: Granule position %lld of Vorbis stream %d is below the %lld samples its "
        "packets complete, on a page that does not end the stream\n",
        static_cast<long long>(granule), stream, static_cast<long long>(counted));
  } else if (granule < counted && counted - granule > tally.samples) {
    const report_value values[] = {integer_value("stream", stream),
                                   integer_value("trimmed", counted - granule),
                                   integer_value("page_samples", tally.samples)};
    report_finding(
        record->sink,
        with_values(vorbis_finding(*record, page, extended_code::vorbis_granule_end_trim), values),
        "WARNING: The last page of Vorbis stream %d trims %lld samples, more than the %lld it "
        "completes\n",
        stream, static_cast<long long>(counted - granule), static_cast<long long>(tally.samples));
  }
}

// A packet's samples into the figures, interleaved a chunk at a time.
void take_block(void* context, const vorbis_decoded_block& block) {
  vorbis_decoding* d = static_cast<vorbis_decoding*>(context);
  if (!d->figures_begun) return;
  const int32_t channels = d->figures.channels;
  const int32_t per_chunk = chunk_floats / channels;
  for (int32_t from = 0; from < block.sample_count; from += per_chunk) {
    const int32_t count =
        block.sample_count - from < per_chunk ? block.sample_count - from : per_chunk;
    float* out = d->chunk;
    for (int32_t i = from; i < from + count; ++i)
      for (int32_t c = 0; c < channels; ++c)
        *out++ = c < block.channel_count ? block.planes[c][i] : 0.0f;
    add_samples(&d->figures, d->chunk, count);
  }
}

// The setup header read under --decode: libvorbis's synthesis set up from
// the three headers, within the scan's memory bound.
void begin_decoding(stream_record* record, vorbis_state* state) {
  if (state->decode == nullptr) return;
  if (!state->setup_read) {
    report_decode_setup(record, "Vorbis",
                        state->id_sound ? "libvorbis does not take the setup header"
                                        : "the identification header is not sound");
    return;
  }
  const int64_t bytes =
      vorbis_decoder_bytes(&state->info) + static_cast<int64_t>(sizeof(vorbis_decoding));
  if (!take_decode_memory(record, state->decode, bytes)) return;
  std::unique_ptr<vorbis_decoding> d(new (std::nothrow) vorbis_decoding);
  if (d == nullptr) {
    give_decode_memory(state->decode, bytes);
    report_decode_setup(record, "Vorbis", "memory ran out");
    return;
  }
  d->request = state->decode;
  d->memory = bytes;
  int32_t error = 0;
  d->decoder = open_vorbis_decoder(&state->info, take_block, d.get(), &error);
  if (d->decoder == nullptr) {
    give_decode_memory(state->decode, bytes);
    report_decode_setup(record, "Vorbis",
                        error == 1 ? "memory ran out" : library_error_name(error));
    return;
  }
  const vorbis_id_header& id = state->id;
  if (id.rate <= 0x7FFFFFFF && begin_sample_figures(&d->figures, static_cast<int32_t>(id.channels),
                                                    static_cast<int32_t>(id.rate)) == 0)
    d->figures_begun = 1;
  state->decoding = std::move(d);
}

// One audio packet through libvorbis: what it rejects, and a length other
// than its block sizes give (expected; -1 when the analyser did not size
// it) where libvorbis trims nothing, which is on a packet that carries no
// granule position.
void decode_audio_packet(stream_record* record, vorbis_state* state, const packet_view& packet,
                         const page_view& page, int64_t expected) {
  vorbis_decoding* d = state->decoding.get();
  // A packet of no bytes decodes to nothing.
  if (d == nullptr || packet.content_size <= 0) return;
  if (packet.content_held < packet.content_size) {
    report_decode_packet(record, page, "Vorbis", packet.packet_number,
                         "the packet is longer than the bytes kept of it for decoding");
    vorbis_decoder_restart(d->decoder.get());
    d->skip_length = 1;
    return;
  }
  const vorbis_decode_result result =
      vorbis_decode_packet(d->decoder.get(), packet.content_at, packet.content_size,
                           packet.packet_number, packet.granule, packet.ends_stream);
  if (result.error != 0) {
    report_decode_packet(record, page, "Vorbis", packet.packet_number,
                         library_error_name(result.error));
    return;
  }
  if (d->skip_length) {
    d->skip_length = 0;
    return;
  }
  if (expected >= 0 && packet.granule == -1 && result.samples != expected)
    report_decode_length(record, page, "Vorbis", packet.packet_number, result.samples, expected);
}

void analyse_vorbis_page(stream_record* record, const page_view& page) {
  vorbis_state* state = state_of(record);
  if (state == nullptr) {
    other_on_page(record, page);
    return;
  }
  if (state->pages_seen == 0 && (segment_count(page) != 1 || last_lacing(page) == 255)) {
    const report_value values[] = {integer_value("stream", record->stream_number),
                                   integer_value("segments", segment_count(page))};
    report_finding(
        record->sink,
        with_values(vorbis_finding(*record, page, extended_code::vorbis_header_page), values),
        "WARNING: The first page of Vorbis stream %d holds more than its identification "
        "header\n",
        record->stream_number);
  }
  state->pages_seen += 1;
  // Headers are read whole.
  // Audio packets are read whole too, for their digest, up to
  // audio_keep_bytes; those within a page are read in place.
  if (state->phase == expect_audio) {
    packet_assembler_keep_bytes(&record->assembler, audio_keep_bytes, audio_keep_bytes);
  } else {
    packet_assembler_keep_bytes(&record->assembler, packet_keep_all, packet_keep_all);
  }
  packet_assembler_add_page(&record->assembler, page);
  const bool header_page = state->phase != expect_audio;
  packet_view packet;
  page_tally tally;
  int32_t audio_completed = 0;
  // The page that ends the setup header holds nothing after it.
  bool setup_ends_here = false;
  bool page_fault_reported = false;
  for (;;) {
    const int32_t result = packet_assembler_next_packet(&record->assembler, &packet);
    if (result == 0) break;
    if (result < 0) {
      // Packets were lost: the next one completes no samples, and the next
      // granule position fixes the start again.
      state->previous_block = 0;
      state->has_base = 0;
      if (state->decoding != nullptr) vorbis_decoder_restart(state->decoding->decoder.get());
      continue;
    }
    tally.packets += 1;
    switch (state->phase) {
      case expect_id:
        read_id_header(record, state, packet, page);
        state->phase = expect_comment;
        break;
      case expect_comment:
        read_comment_header(record, state, packet, page);
        state->phase = expect_setup;
        break;
      case expect_setup:
        read_setup_header(record, state, packet, page);
        begin_decoding(record, state);
        state->phase = expect_audio;
        setup_ends_here = true;
        break;
      default:
        if (setup_ends_here && !page_fault_reported) {
          report_setup_page(record, page);
          page_fault_reported = true;
        }
        audio_completed += 1;
        digest_packet(state, packet);
        decode_audio_packet(record, state, packet, page,
                            read_audio_packet(record, state, packet, page, &tally));
        break;
    }
  }
  // A packet begun on the page and going on past it.
  if (setup_ends_here && !page_fault_reported && last_lacing(page) == 255)
    report_setup_page(record, page);
  // The page's timing for a sink that takes page reports: a Vorbis block
  // is at most 8192 samples, so a packet's duration fits the record's.
  record->page_samples = tally.samples;
  record->page_packet_samples_min = static_cast<int32_t>(tally.packet_samples_min);
  record->page_packet_samples_max = static_cast<int32_t>(tally.packet_samples_max);
  // The rate as the header gives it; one beyond what a signed count holds
  // is no rate a player could play.
  record->page_sample_rate =
      state->id.rate <= 0x7FFFFFFF ? static_cast<int32_t>(state->id.rate) : 0;
  const int64_t page_bytes = int64_t{page.header_size} + page.body_size;
  state->byte_total = wrapping_add(state->byte_total, page_bytes);
  if (header_page) {
    state->overhead_total = wrapping_add(state->overhead_total, page_bytes);
    return;
  }
  state->overhead_total = wrapping_add(state->overhead_total, int64_t{page.header_size});
  if (!state->setup_read) return;
  if (state->audio_pages == 0 || tally.samples > state->page_samples_max)
    state->page_samples_max = tally.samples;
  if (state->audio_pages == 0 || tally.samples < state->page_samples_min)
    state->page_samples_min = tally.samples;
  state->audio_pages += 1;
  check_granule(record, state, page, tally, audio_completed);
}

// The most fields the end record of a Vorbis stream has.
constexpr int32_t vorbis_field_limit = 32 + decode_figure_field_count;

// The end record: the identification header's fields, the audio figures,
// the comment header's texts and where the headers end, each part only
// when the stream reached it (see vorbis_analyser.h).
void summarise_vorbis_stream(stream_record* record) {
  vorbis_state* state = state_of(record);
  stream_report report = plain_stream_report(*record);
  if (state == nullptr) {
    report_end_stream(record->sink, report);
    return;
  }
  report_value fields[vorbis_field_limit];
  int32_t count = 0;
  auto add = [&fields, &count](report_value value) { fields[count++] = value; };
  const vorbis_id_header& id = state->id;
  if (state->id_sound) {
    add(integer_value("channels", id.channels));
    add(integer_value("rate", id.rate));
    add(integer_value("bitrate_maximum", id.bitrate_maximum));
    add(integer_value("bitrate_nominal", id.bitrate_nominal));
    add(integer_value("bitrate_minimum", id.bitrate_minimum));
    add(integer_value("blocksize_0", int64_t{1} << id.blocksize_0_exponent));
    add(integer_value("blocksize_1", int64_t{1} << id.blocksize_1_exponent));
  }
  char digest_hex[2 * SHA256_DIGEST_SIZE];
  int64_t playback = 0;
  if (state->setup_read) {
    if (state->audio_packets != 0) {
      add(integer_value("packet_samples_max", state->packet_samples_max));
      add(integer_value("packet_samples_min", state->packet_samples_min));
    }
    add(integer_value("packet_samples_total", state->sample_total));
    add(integer_value("packet_count", state->audio_packets));
    if (state->audio_pages != 0) {
      add(integer_value("page_samples_max", state->page_samples_max));
      add(integer_value("page_samples_min", state->page_samples_min));
    }
    add(integer_value("page_samples_total", state->sample_total));
    add(integer_value("page_count", state->audio_pages));
  }
  add(integer_value("data_bytes", state->byte_total));
  add(integer_value("overhead_bytes", state->overhead_total));
  if (state->setup_read && state->id_sound) {
    // The playback length runs from the stream's start to its last granule
    // position; a start before zero plays from zero.
    playback = state->has_granule ? wrapping_sub(state->granule_last, state->start_offset) : 0;
    if (playback < 0) playback = 0;
    const double seconds = static_cast<double>(playback) / static_cast<double>(id.rate);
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
  if (state->setup_read && state->digest_whole && state->digest_audio) {
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&state->audio_digest, sizeof digest, digest);
    for (size_t i = 0; i < sizeof digest; ++i) {
      digest_hex[2 * i] = lower_hex_digit(digest[i] >> 4);
      digest_hex[2 * i + 1] = lower_hex_digit(digest[i]);
    }
    add(text_value("audio_sha256", digest_hex, sizeof digest_hex));
  }
  if (state->id_header_offset >= 0) add(integer_value("id_header_offset", state->id_header_offset));
  if (state->comment_header_offset >= 0)
    add(integer_value("comment_header_offset", state->comment_header_offset));
  if (state->setup_header_offset >= 0)
    add(integer_value("setup_header_offset", state->setup_header_offset));
  vorbis_decoding* d = state->decoding.get();
  if (d != nullptr && d->figures_begun) {
    write_decode_figures(d->figures, d->figures.decoded_samples == playback ? 1 : 0, &d->fields);
    for (int32_t i = 0; i < d->fields.count; ++i) add(d->fields.fields[i]);
    report_figure_limits(record, d->figures, *d->request);
  }
  report.fields = fields;
  report.field_count = count;
  report_end_stream(record->sink, report);
  record->analysis.reset();
}

constexpr stream_codec codec_rows[] = {{"vorbis", attach_vorbis_analyser}};
constexpr stream_codecs codec_table{codec_rows, 1};

}  // namespace

void attach_vorbis_analyser(stream_record* record) {
  record->on_page = analyse_vorbis_page;
  record->on_end = summarise_vorbis_stream;
  record->analysis =
      analysis_handle(new (std::nothrow) vorbis_state, analysis_release{release_state});
  vorbis_state* state = state_of(record);
  if (state != nullptr) {
    state->keep_texts = record->sink != nullptr && record->sink->end_stream != nullptr;
    const comment_keeping* keeping = record->sink != nullptr ? record->sink->keeping : nullptr;
    state->digest_audio = keeping == nullptr || keeping->record_digests;
    state->decode = decode_request_of(*record);
  }
}

const stream_codecs& korrin_check_codecs() { return codec_table; }

}  // namespace korrin
