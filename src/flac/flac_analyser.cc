/*
 * Checks a FLAC stream carried in Ogg pages and gathers the facts for its end record.
 * attach_flac_analyser puts a flac_state on the stream record and installs two callbacks, one run
 * for a page and one for the stream's end. The page callback feeds a packet assembler and takes
 * each packet through three phases in order: mapping packet, metadata blocks, audio frames.
 * Findings go to the record's sink as they are met. Under --decode the same packets also go to
 * libFLAC, after the analyser has read them. The end callback turns the counts held in flac_state
 * into one record, then frees the state.
 */
#include "flac/flac_analyser.h"

#include <nettle/sha2.h>

#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "base/hex_digits.h"
#include "base/utf8.h"
#include "base/wrapping.h"
#include "decode/decode_figures.h"
#include "decode/sample_figures.h"
#include "flac/flac_crc16.h"
#include "flac/flac_decoder.h"
#include "flac/flac_format.h"
#include "ogg/packet_assembler.h"
#include "report/values.h"
#include "rules/extended_codes.h"
#include "rules/picture_block.h"
#include "rules/sha256.h"
#include "rules/stream_additions.h"

namespace korrin {
namespace {

// Which packet comes next.
constexpr int32_t expect_mapping = 0;
constexpr int32_t expect_header = 1;  // a metadata block, or the first frame
// The phase moves forward only: to expect_header after one packet, whether or not the mapping was
// sound, and to expect_audio at the first packet that begins with 0xFF. From then on each packet
// is read as a frame.
constexpr int32_t expect_audio = 2;

// Samples turned to floats for the figures at a time: a fixed block,
// whatever the channels and block size.
constexpr int32_t chunk_floats = 8192;

// Under --decode: libFLAC's decoder, the figures of what it decodes and
// the memory taken for it from the scan's bound.
struct flac_decoding {
  // Borrowed from the scan. ~flac_state gives memory back through it, so it has to outlive this
  // object.
  decode_request* request = nullptr;
  flac_decoder_handle decoder;
  // Bytes taken by take_decode_memory. They are owed back once, by ~flac_state, from the moment
  // flac_state owns this object.
  int64_t memory = 0;
  // The decoder stopped for good and said so; no packet goes to it after.
  int32_t stopped = 0;
  // Makes end_decoding act once, since it is called both for the page that ends the stream and
  // from summarise_flac_stream.
  int32_t ended = 0;  // the stream's end went to the decoder
  sample_figures figures;
  // Set when STREAMINFO was sound and begin_sample_figures returned 0. take_frame divides by
  // figures.channels, so it has to test this first.
  int32_t figures_begun = 0;
  int64_t decoded = 0;  // sample frames decoded, every frame's
  decode_figure_fields fields;
  // Interleaved samples on their way to add_samples. At 8192 floats of four bytes it is 32 KiB,
  // held in this heap object rather than on the stack, and so counted by the sizeof in
  // begin_decoding.
  float chunk[chunk_floats];
};

// What is known of one stream, from attach_flac_analyser to its end record. The record's analysis
// handle owns it. It cannot be copied, because its destructor gives back memory taken from the
// scan's bound, and a copy would give it back twice.
struct flac_state {
  int32_t phase = expect_mapping;
  int32_t pages_seen = 0;
  int32_t has_mapping = 0;  // the mapping packet was read in full
  flac_mapping mapping;
  // Narrower than has_mapping: a packet of full size may still lack the signature or hold values
  // out of range. Code that computes with STREAMINFO tests this flag, while the end record shows
  // the raw values under has_mapping.
  int32_t streaminfo_sound = 0;
  int32_t header_packets = 0;  // metadata blocks after the mapping packet
  // Audio: where the next frame should begin (has_position once a frame
  // was read and until a loss), the blocking strategy and frame number.
  int32_t has_position = 0;
  // Means something only while has_position is set: the sample after the latest sound frame, which
  // is also the granule position its page should carry.
  int64_t position = 0;
  int64_t next_frame_number = 0;
  int32_t variable = -1;  // the first frame's blocking strategy; -1 before it
  int64_t frame_samples_total = 0;
  int64_t frames = 0;
  int64_t frame_samples_max = 0;
  int64_t frame_samples_min = 0;
  // Pages counted as audio: those met once the audio phase has begun, even if no frame on them was
  // sound, and the page on which the headers end if a sound frame is on it too.
  int64_t audio_pages = 0;
  int64_t page_samples_max = 0;
  int64_t page_samples_min = 0;
  // Set by a granule position other than -1 on an audio page. Without it the playback length is
  // taken as 0 and the decoded length is not compared.
  int32_t has_granule = 0;
  int64_t granule_last = 0;
  // Header and body of each page. A header page adds the same sum to overhead_total, an audio page
  // adds just its page header there, so the difference of the two is the bodies of the audio
  // pages.
  int64_t byte_total = 0;
  int64_t overhead_total = 0;
  // Offset of the page, not of the packet's first byte. -1 stands for a packet that was not met,
  // and the end record then leaves the field out.
  int64_t mapping_offset = -1;
  int64_t comment_offset = -1;
  int32_t keep_texts = 0;
  int32_t has_vendor = 0;
  int32_t has_comments = 0;
  // Texts for the end record, filled under keep_texts. The vendor string may be kept where the
  // comments are not, as each has its own flag.
  std::string vendor;
  std::vector<std::string> comments;
  // Each well-formed PICTURE block as the record shows it, kept only where
  // the sink takes end records.
  std::vector<std::string> pictures;
  sha256_ctx audio_digest;
  // Cleared for good by the first audio packet whose bytes were not all held. The end record then
  // has no digest, rather than one that covers part of the audio.
  int32_t digest_whole = 1;
  // 0 where the sink shows no stream record (comment_keeping's
  // record_digests): hashing the frames is most of the scan's time.
  int32_t digest_audio = 1;
  int64_t last_packet = 0;  // the number of the latest packet taken out
  // Under --decode, from the mapping packet on; null otherwise, and once
  // the decoder could not be set up.
  std::unique_ptr<flac_decoding> decoding;
  // The scan asked for the audio to be decoded.
  decode_request* decode = nullptr;

  flac_state() { sha256_init(&audio_digest); }
  // Gives back what begin_decoding took from the scan's bound. The members are destroyed after
  // this body runs, so decoding can still be read here.
  ~flac_state() {
    if (decoding != nullptr) give_decode_memory(decoding->request, decoding->memory);
  }
  flac_state(const flac_state&) = delete;
  flac_state& operator=(const flac_state&) = delete;
};

// Its address is also the mark by which state_of knows that a handle holds a flac_state.
void release_state(void* state) { delete static_cast<flac_state*>(state); }

// Null when the analysis belongs to another release function, when the state could not be
// allocated, or once summarise_flac_stream has reset it. Both callbacks have to handle null.
flac_state* state_of(stream_record* record) {
  if (record->analysis.get_deleter().release != release_state) return nullptr;
  return static_cast<flac_state*>(record->analysis.get());
}

// page_finding fills in the place of the finding and wants a report_code. The stream_start given
// here is replaced at once by the extended code's entry, so it does not reach the sink.
finding flac_finding(const stream_record& record, const page_view& page, extended_code code) {
  finding found = page_finding(record, page, report_code::stream_start);
  found.code = &code_entry(code);
  return found;
}

// Byte 26 of an Ogg page header holds the number of lacing values, which follow it from byte 27.
int32_t segment_count(const page_view& page) { return page.header_at[26]; }
// The last of count values sits at 26 + count: with three segments they are bytes 27, 28 and 29. A
// value of 255 means the packet goes on on the next page. A page without segments gives 0.
int32_t last_lacing(const page_view& page) {
  const int32_t count = segment_count(page);
  return count > 0 ? page.header_at[26 + count] : 0;
}

// Each byte is widened before its shift, so that a top byte of 0x80 or more is not shifted into
// the sign of an int. The caller has to make sure that four bytes are there.
uint32_t le32(const unsigned char* at) {
  return uint32_t{at[0]} | (uint32_t{at[1]} << 8) | (uint32_t{at[2]} << 16) |
         (uint32_t{at[3]} << 24);
}

// Checks the packet from the outside in: size, mapping version, signature and block header, then
// STREAMINFO's ranges. A version other than 1.0 is reported and reading goes on. Each of the other
// faults ends the reading, so one fault does not bring a string of findings that merely follow
// from it.
void read_mapping(stream_record* record, flac_state* state, const packet_view& packet,
                  const page_view& page) {
  const int32_t stream = record->stream_number;
  // Noted before any check, so that the end record can place even a mapping packet that is too
  // short.
  state->mapping_offset = packet.page_offset;
  if (parse_flac_mapping(packet.content_at, packet.content_size, &state->mapping) == 0) {
    const report_value values[] = {integer_value("stream", stream),
                                   integer_value("packet_size", packet.content_size),
                                   integer_value("expected", flac_mapping_size)};
    report_finding(
        record->sink,
        with_values(flac_finding(*record, page, extended_code::flac_mapping_short), values),
        "WARNING: FLAC mapping packet of stream %d has %d bytes, not %d\n", stream,
        packet.content_size, flac_mapping_size);
    return;
  }
  state->has_mapping = 1;
  const flac_mapping& m = state->mapping;
  if (m.major != 1 || m.minor != 0) {
    const report_value values[] = {integer_value("stream", stream), integer_value("major", m.major),
                                   integer_value("minor", m.minor),
                                   integer_value("packet_byte", flac_mapping_version_at)};
    report_finding(
        record->sink,
        with_values(flac_finding(*record, page, extended_code::flac_mapping_version), values),
        "WARNING: FLAC mapping packet of stream %d: mapping version %d.%d, not 1.0\n", stream,
        m.major, m.minor);
  }
  // The ranges below are looked at only for a block that says it is a STREAMINFO of the right
  // length. Otherwise the bytes of some other block would be judged as block sizes and a rate.
  if (!m.has_signature || m.block_type != flac_block_streaminfo ||
      m.block_length != flac_streaminfo_size) {
    const report_value values[] = {integer_value("stream", stream),
                                   integer_value("block_type", m.block_type),
                                   integer_value("block_length", m.block_length),
                                   integer_value("packet_byte", flac_mapping_signature_at)};
    report_finding(
        record->sink,
        with_values(flac_finding(*record, page, extended_code::flac_mapping_signature), values),
        "WARNING: FLAC mapping packet of stream %d has no 'fLaC' and STREAMINFO block of %d "
        "bytes\n",
        stream, flac_streaminfo_size);
    return;
  }
  const char* field = flac_streaminfo_fault(m.streaminfo);
  if (field != nullptr) {
    const report_value values[] = {integer_value("stream", stream),
                                   text_value("field", field),
                                   integer_value("min_block_size", m.streaminfo.min_block_size),
                                   integer_value("max_block_size", m.streaminfo.max_block_size),
                                   integer_value("rate", m.streaminfo.rate),
                                   integer_value("bits_per_sample", m.streaminfo.bits_per_sample)};
    report_finding(
        record->sink,
        with_values(flac_finding(*record, page, extended_code::flac_streaminfo_invalid), values),
        "WARNING: STREAMINFO of FLAC stream %d: %s out of range\n", stream, field);
    return;
  }
  // From here frames are compared with STREAMINFO, the last granule position with its total, and
  // the end record may divide by its rate.
  state->streaminfo_sound = 1;
}

// A comment's field name, "=" and value: the first fault found, if any; the
// rules of a Vorbis comment header's comments.
void check_one_comment(stream_record* record, const page_view& page, int32_t index,
                       const unsigned char* at, int32_t size, int32_t packet_byte) {
  const int32_t stream = record->stream_number;
  const report_value values[] = {
      integer_value("stream", stream), integer_value("comment_index", index),
      text_value("comment", at, size), integer_value("packet_byte", packet_byte)};
  // An empty comment does not go to memchr and counts as one without a separator.
  const void* separator = size > 0 ? std::memchr(at, '=', static_cast<size_t>(size)) : nullptr;
  if (separator == nullptr) {
    report_finding(
        record->sink,
        with_values(flac_finding(*record, page, extended_code::flac_comment_no_separator), values),
        "WARNING: FLAC comment %d of stream %d has no '='\n", index, stream);
    return;
  }
  // For "TITLE=Abc", of 9 bytes, the name takes 5 and the value 9 - 5 - 1 = 3.
  const int32_t name_size = static_cast<int32_t>(static_cast<const unsigned char*>(separator) - at);
  for (int32_t i = 0; i < name_size; ++i) {
    // The name ends at the first '=', so that byte, though within the range, cannot turn up here.
    // The first byte out of range ends the check, and the value is then not looked at.
    if (at[i] < 0x20 || at[i] > 0x7D) {
      report_finding(
          record->sink,
          with_values(flac_finding(*record, page, extended_code::flac_comment_field_name), values),
          "WARNING: FLAC comment %d of stream %d: field name byte 0x%02X at %d\n", index, stream,
          at[i], i);
      return;
    }
  }
  utf8_sequence fault;
  const int64_t value_size = size - name_size - 1;
  // The result is the offset of the first bad sequence, so anything below value_size is a fault
  // inside the value. An empty value has no offset below its size and passes.
  if (utf8_find_fault(at + name_size + 1, value_size, &fault) < value_size) {
    report_finding(
        record->sink,
        with_values(flac_finding(*record, page, extended_code::flac_comment_utf8), values),
        "WARNING: FLAC comment %d of stream %d: value is not UTF-8\n", index, stream);
  }
}

// The VORBIS_COMMENT block of a header packet: the vendor string, the
// count and each comment, their lengths 32-bit little-endian, with no
// framing bit after them.
void read_comment_block(stream_record* record, flac_state* state, const packet_view& packet,
                        const page_view& page) {
  const int32_t stream = record->stream_number;
  const unsigned char* at = packet.content_at;
  const int64_t end = packet.content_size;
  // A stream with more than one comment block keeps the place of the latest.
  state->comment_offset = packet.page_offset;
  // The block's contents begin after the metadata block header of 4 bytes, which
  // read_header_packet has already checked against the packet's size.
  int64_t pos = 4;
  int64_t fault_at = -1;
  const char* fault_field = nullptr;
  // Gathered apart from state->comments, so that the record gets the whole list or none of it.
  std::vector<std::string> kept;
  bool keep = state->keep_texts != 0;
  // The first test makes the 4 length bytes readable before the second reads them. The sums are
  // 64-bit, so a length of 0xFFFFFFFF in a packet of 20 bytes gives 4 + 4 + 4294967295, which is
  // past the end, and does not wrap round to a small number.
  if (pos + 4 > end || pos + 4 + le32(at + pos) > end) {
    fault_at = pos;
    fault_field = "vendor";
  } else {
    const int64_t vendor_size = le32(at + pos);
    const unsigned char* vendor = at + pos + 4;
    if (!utf8_valid(vendor, vendor_size)) {
      const report_value values[] = {integer_value("stream", stream),
                                     text_value("vendor", vendor, vendor_size),
                                     integer_value("packet_byte", pos + 4)};
      report_finding(
          record->sink,
          with_values(flac_finding(*record, page, extended_code::flac_comment_utf8), values),
          "WARNING: FLAC vendor string of stream %d is not UTF-8\n", stream);
    }
    // The vendor string is kept even when it is not UTF-8, and stays kept if the count or a
    // comment turns out to be cut short.
    if (keep) {
      try {
        state->vendor.assign(reinterpret_cast<const char*>(vendor),
                             static_cast<size_t>(vendor_size));
        state->has_vendor = 1;
      } catch (const std::bad_alloc&) {
        // Running out of memory gives up the texts for the record but not the checks, which go on
        // through the block.
        keep = false;
      }
    }
    pos += 4 + vendor_size;
    if (pos + 4 > end) {
      fault_at = pos;
      fault_field = "count";
    } else {
      const uint32_t count = le32(at + pos);
      pos += 4;
      // The count comes from the file and may be far larger than the block. The loop is bounded
      // all the same: each turn uses at least the 4 length bytes, and the first comment that does
      // not fit ends it.
      for (uint32_t i = 0; i < count; ++i) {
        if (pos + 4 > end || pos + 4 + le32(at + pos) > end) {
          fault_at = pos;
          fault_field = "comment";
          break;
        }
        // The cast cannot lose anything, as the test above showed that the comment lies within the
        // packet, whose size is itself an int32_t.
        const int32_t size = static_cast<int32_t>(le32(at + pos));
        check_one_comment(record, page, static_cast<int32_t>(i), at + pos + 4, size,
                          static_cast<int32_t>(pos + 4));
        if (keep) {
          try {
            kept.emplace_back(reinterpret_cast<const char*>(at + pos + 4),
                              static_cast<size_t>(size));
          } catch (const std::bad_alloc&) {
            keep = false;
          }
        }
        pos += 4 + size;
      }
    }
  }
  // A block with a count of 0 gets here with an empty list, and the record then shows that empty
  // list, unlike a stream whose comments could not be read.
  if (keep && fault_field == nullptr) {
    state->comments.swap(kept);
    state->has_comments = 1;
  }
  if (fault_field != nullptr) {
    const report_value values[] = {
        integer_value("stream", stream), text_value("field", fault_field),
        integer_value("packet_byte", fault_at), integer_value("packet_size", packet.content_size)};
    report_finding(
        record->sink,
        with_values(flac_finding(*record, page, extended_code::flac_comment_layout), values),
        "WARNING: FLAC comment block of stream %d: the %s at byte %lld runs past its %d bytes\n",
        stream, fault_field, static_cast<long long>(fault_at), packet.content_size);
  }
}

// A PICTURE block: checked as a METADATA_BLOCK_PICTURE comment's block is,
// and summarised as korrin-check shows such a comment's picture:
//   picture type T (NAME), MIME, "DESCRIPTION", WxHxD, N bytes, sha256 HEX
void read_picture_block(stream_record* record, flac_state* state, const packet_view& packet,
                        const page_view& page) {
  const int32_t stream = record->stream_number;
  picture_block picture;
  // The reason, the summary and the list may each allocate, so one handler covers them all. A
  // finding already told stays told.
  try {
    std::string reason;
    // The block header of 4 bytes is passed over, as the parser wants the contents alone, the same
    // form a METADATA_BLOCK_PICTURE comment decodes to.
    if (parse_picture_block(packet.content_at + 4, packet.content_size - 4, &picture, &reason) ==
        0) {
      const report_value values[] = {integer_value("stream", stream),
                                     integer_value("packet_number", packet.packet_number),
                                     text_value("reason", reason.data(), std::ssize(reason))};
      report_finding(
          record->sink,
          with_values(flac_finding(*record, page, extended_code::flac_picture_block), values),
          "WARNING: the PICTURE block of packet %lld (stream %d) is not well formed: %s\n",
          static_cast<long long>(packet.packet_number), stream, reason.c_str());
      return;
    }
    // By now the block has been checked. Without a sink for end records nobody would see the
    // summary, so the SHA-256 of what may be a large picture is not taken.
    if (!state->keep_texts) return;
    std::string summary = text_printf("picture type %u (%s), ", picture.picture_type,
                                      picture_type_name(picture.picture_type));
    summary.append(reinterpret_cast<const char*>(picture.mime_at), picture.mime_size);
    summary += ", \"";
    summary.append(reinterpret_cast<const char*>(picture.description_at), picture.description_size);
    summary += text_printf("\", %ux%ux%u, %u bytes, sha256 ", picture.width, picture.height,
                           picture.depth, picture.data_size);
    summary += sha256_hex(picture.data_at, picture.data_size);
    state->pictures.push_back(std::move(summary));
  } catch (const std::bad_alloc&) {
    // Without memory the record goes without the picture.
  }
}

// Reads one packet as one metadata block. The comment and picture readers are called after the
// block header was found whole and its length found to fill the packet exactly, so both may step
// over 4 bytes without a test of their own.
void read_header_packet(stream_record* record, flac_state* state, const packet_view& packet,
                        const page_view& page) {
  const int32_t stream = record->stream_number;
  // Counted before any check, so a malformed block still counts as a header packet when
  // check_header_count compares the totals.
  state->header_packets += 1;
  flac_block_header block;
  const bool whole = parse_flac_block_header(packet.content_at, packet.content_size, &block) != 0;
  // STREAMINFO has its place in the mapping packet and is not accepted again here. The length
  // leaves out the block header, so a packet of 40 bytes has to give a length of 36.
  if (!whole || block.type == flac_block_streaminfo || block.type == flac_block_invalid ||
      int64_t{block.length} + 4 != packet.content_size) {
    const report_value values[] = {integer_value("stream", stream),
                                   integer_value("packet_number", packet.packet_number),
                                   integer_value("block_type", whole ? block.type : -1),
                                   integer_value("block_length", whole ? block.length : -1),
                                   integer_value("packet_size", packet.content_size)};
    report_finding(
        record->sink,
        with_values(flac_finding(*record, page, extended_code::flac_metadata_block), values),
        "WARNING: Header packet %lld of FLAC stream %d is not one metadata block\n",
        static_cast<long long>(packet.packet_number), stream);
    return;
  }
  // The counter was raised above, so 1 means the packet right after the mapping packet. If that
  // one was malformed it has already been reported, and the block after it is not held to this
  // rule.
  if (state->header_packets == 1 && block.type != flac_block_vorbis_comment) {
    const report_value values[] = {integer_value("stream", stream),
                                   integer_value("block_type", block.type)};
    report_finding(
        record->sink,
        with_values(flac_finding(*record, page, extended_code::flac_metadata_comment_first),
                    values),
        "WARNING: The first metadata block after FLAC stream %d's mapping packet is of type %d, "
        "not VORBIS_COMMENT\n",
        stream, block.type);
  }
  if (block.type == flac_block_vorbis_comment) read_comment_block(record, state, packet, page);
  if (block.type == flac_block_picture) read_picture_block(record, state, packet, page);
}

// The header count against the header packets, once the headers are over.
void check_header_count(stream_record* record, flac_state* state, const page_view& page) {
  // A header count of 0 means the mapping packet gives no number, so there is nothing to compare.
  // The check is made when the first audio packet arrives, so a stream that ends within its
  // headers does not get it.
  if (!state->has_mapping || state->mapping.header_count == 0 ||
      state->mapping.header_count == state->header_packets)
    return;
  const int32_t stream = record->stream_number;
  const report_value values[] = {integer_value("stream", stream),
                                 integer_value("header_count", state->mapping.header_count),
                                 integer_value("header_packets", state->header_packets)};
  report_finding(
      record->sink,
      with_values(flac_finding(*record, page, extended_code::flac_metadata_count), values),
      "WARNING: FLAC stream %d has %d header packets after its mapping packet, which gives %d\n",
      stream, state->header_packets, state->mapping.header_count);
}

// 1 MiB. Of a longer audio packet content_held is below content_size, and the digest, the CRC-16
// and the decoder each test for that before they use the packet's bytes.
constexpr int32_t audio_keep_bytes = 1 << 20;

// Hashes each audio packet as its size in 4 little-endian bytes and then its contents. The size
// keeps the packet boundaries in the digest: "ab" then "c" does not hash like "a" then "bc". An
// empty packet adds just its four zero bytes.
void digest_packet(flac_state* state, const packet_view& packet) {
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

// Made afresh for each page. The samples feed the page figures. The frames decide whether a page
// that began among the headers counts as audio, and whether its granule position can be checked.
struct page_tally {
  int64_t samples = 0;
  int32_t packets = 0;  // every packet taken out, headers included
  int32_t frames = 0;   // audio packets read as frames
};

// One audio packet as one frame: its header, against STREAMINFO, its two
// checksums and its place in the run of frames. Returns the block size its
// header gives, or -1 when the header is not sound.
int64_t read_frame(stream_record* record, flac_state* state, const packet_view& packet,
                   const page_view& page, page_tally* tally) {
  // Faults of the sync code, the header fields or the CRC-8 return -1 and count nothing, as no
  // number in such a header can be relied on. Faults of the CRC-16, the STREAMINFO comparison or
  // the numbering are reported, and the frame still counts towards the totals and the position.
  const int32_t stream = record->stream_number;
  flac_frame_header header;
  const int32_t fault = parse_flac_frame_header(packet.content_at, packet.content_size, &header);
  const report_value where[] = {integer_value("stream", stream),
                                integer_value("packet_number", packet.packet_number),
                                integer_value("packet_size", packet.content_size)};
  if (fault == flac_frame_no_sync) {
    report_finding(record->sink,
                   with_values(flac_finding(*record, page, extended_code::flac_frame_sync), where),
                   "WARNING: Packet %lld of FLAC stream %d does not begin with a frame's sync "
                   "code\n",
                   static_cast<long long>(packet.packet_number), stream);
    // With the position unknown, the next sound frame sets the count anew instead of being
    // reported as a gap, and a page that ends in this state has its granule position left
    // uncompared.
    state->has_position = 0;
    return -1;
  }
  if (fault != flac_frame_whole) {
    const char* field = fault == flac_frame_short ? "length" : header.fault_field;
    const report_value values[] = {integer_value("stream", stream),
                                   integer_value("packet_number", packet.packet_number),
                                   text_value("field", field)};
    report_finding(
        record->sink,
        with_values(flac_finding(*record, page, extended_code::flac_frame_header), values),
        "WARNING: Frame header of packet %lld of FLAC stream %d: %s is reserved or cut short\n",
        static_cast<long long>(packet.packet_number), stream, field);
    state->has_position = 0;
    return -1;
  }
  // header.size includes the CRC-8 byte at its end, which the checksum does not cover: of a header
  // of 6 bytes, the first 5 are summed.
  const uint8_t crc8 = flac_crc8(packet.content_at, header.size - 1);
  if (crc8 != header.crc8) {
    const report_value values[] = {
        integer_value("stream", stream), integer_value("packet_number", packet.packet_number),
        integer_value("stored", header.crc8), integer_value("computed", crc8)};
    report_finding(
        record->sink,
        with_values(flac_finding(*record, page, extended_code::flac_frame_crc8), values),
        "WARNING: Frame header of packet %lld of FLAC stream %d has CRC-8 0x%02X, not 0x%02X\n",
        static_cast<long long>(packet.packet_number), stream, header.crc8, crc8);
    // A header that fails its checksum tells nothing about the frame.
    state->has_position = 0;
    return -1;
  }
  // The footer's CRC-16 covers the bytes before it; a packet cut short in
  // memory (past audio_keep_bytes) goes unchecked.
  if (packet.content_held >= packet.content_size) {
    // A frame needs at least the two bytes of its footer after the header. The test also keeps
    // body, below, from being less than the header's size. With a header of 6 bytes, a packet of 6
    // or 7 is reported here.
    if (packet.content_size < header.size + 2) {
      const report_value values[] = {integer_value("stream", stream),
                                     integer_value("packet_number", packet.packet_number),
                                     text_value("field", "footer")};
      report_finding(
          record->sink,
          with_values(flac_finding(*record, page, extended_code::flac_frame_header), values),
          "WARNING: Frame header of packet %lld of FLAC stream %d: %s is reserved or cut short\n",
          static_cast<long long>(packet.packet_number), stream, "footer");
    } else if (!packet.fold_known || page.folding != &flac_crc16_folds || packet.fold != 0) {
      // A fold the readers took of the whole frame is 0 exactly when the
      // footer holds; otherwise the checksum is taken here. The packet is
      // taken out with the page it ends on, whose folds are of the kind of
      // all the packet's.
      const int64_t body = packet.content_size - 2;
      // Taken over all but the last two bytes, which hold the stored value, high byte first: 0x12
      // then 0x34 is 0x1234.
      const uint16_t computed = flac_crc16(packet.content_at, body);
      const uint16_t stored =
          static_cast<uint16_t>((packet.content_at[body] << 8) | packet.content_at[body + 1]);
      if (computed != stored) {
        const report_value values[] = {
            integer_value("stream", stream), integer_value("packet_number", packet.packet_number),
            integer_value("stored", stored), integer_value("computed", computed)};
        report_finding(
            record->sink,
            with_values(flac_finding(*record, page, extended_code::flac_frame_crc16), values),
            "WARNING: Frame of packet %lld of FLAC stream %d has CRC-16 0x%04X, not 0x%04X\n",
            static_cast<long long>(packet.packet_number), stream, stored, computed);
      }
    }
  }
  if (state->streaminfo_sound) {
    const flac_streaminfo& info = state->mapping.streaminfo;
    // One frame gets one finding here, for the first field that differs. A rate or sample size of
    // 0 in a frame header refers to STREAMINFO's value and so is no difference. A block smaller
    // than the maximum passes, as a stream's last frame is often short.
    const char* field = nullptr;
    int64_t found = 0;
    int64_t expected = 0;
    if (header.block_size > info.max_block_size) {
      field = "block_size";
      found = header.block_size;
      expected = info.max_block_size;
    } else if (header.rate != 0 && header.rate != info.rate) {
      field = "rate";
      found = header.rate;
      expected = info.rate;
    } else if (header.channels != info.channels) {
      field = "channels";
      found = header.channels;
      expected = info.channels;
    } else if (header.bits_per_sample != 0 && header.bits_per_sample != info.bits_per_sample) {
      field = "bits_per_sample";
      found = header.bits_per_sample;
      expected = info.bits_per_sample;
    }
    if (field != nullptr) {
      const report_value values[] = {integer_value("stream", stream),
                                     integer_value("packet_number", packet.packet_number),
                                     text_value("field", field), integer_value("frame", found),
                                     integer_value("streaminfo", expected)};
      report_finding(
          record->sink,
          with_values(flac_finding(*record, page, extended_code::flac_frame_streaminfo), values),
          "WARNING: Frame of packet %lld of FLAC stream %d: %s %lld, STREAMINFO's %lld\n",
          static_cast<long long>(packet.packet_number), stream, field,
          static_cast<long long>(found), static_cast<long long>(expected));
    }
  }
  // Where the frame begins: its sample number, or its frame number times
  // the fixed block size (STREAMINFO's maximum).
  if (state->variable < 0) state->variable = header.variable;
  const int64_t block = state->streaminfo_sound ? state->mapping.streaminfo.max_block_size : 0;
  // With a fixed block size of 4096, frame number 3 begins at sample 12288. With variable blocks
  // the header gives the sample number itself. The number comes from the file, hence the wrapping
  // product.
  const int64_t start = header.variable ? header.number : wrapping_mul(header.number, block);
  if (state->has_position) {
    // A change of blocking strategy is a gap in itself, since the two kinds number different
    // things. Otherwise the number is compared with the counter of its own kind, samples or
    // frames.
    const bool gap = header.variable != state->variable ||
                     (header.variable ? header.number != state->position
                                      : header.number != state->next_frame_number);
    if (gap) {
      const int64_t expected = header.variable ? state->position : state->next_frame_number;
      const report_value values[] = {
          integer_value("stream", stream), integer_value("packet_number", packet.packet_number),
          text_value("number_kind", header.variable ? "sample" : "frame"),
          integer_value("number", header.number), integer_value("expected", expected)};
      report_finding(
          record->sink,
          with_values(flac_finding(*record, page, extended_code::flac_frame_number), values),
          "WARNING: Frame of packet %lld of FLAC stream %d has %s number %lld, not %lld\n",
          static_cast<long long>(packet.packet_number), stream,
          header.variable ? "sample" : "frame", static_cast<long long>(header.number),
          static_cast<long long>(expected));
    }
  }
  state->variable = header.variable;
  // The count goes on from this frame's own number even after a gap, so that one jump gives one
  // finding. With frames 0, 1, 5, 6 the third is reported as 5, not 2, and the fourth fits.
  state->has_position = 1;
  // Frame 3 of 4096 samples, starting at 12288, moves the position to 16384. If it held 1000
  // samples the position would be 13288.
  state->position = wrapping_add(start, int64_t{header.block_size});
  state->next_frame_number = wrapping_add(header.number, int64_t{1});
  state->frames += 1;
  state->frame_samples_total = wrapping_add(state->frame_samples_total, int64_t{header.block_size});
  // The first frame sets both extremes. Without that test the smallest would stay at its initial
  // 0.
  if (state->frames == 1 || header.block_size > state->frame_samples_max)
    state->frame_samples_max = header.block_size;
  if (state->frames == 1 || header.block_size < state->frame_samples_min)
    state->frame_samples_min = header.block_size;
  tally->samples += header.block_size;
  tally->frames += 1;
  return header.block_size;
}

// Called once a page's packets have all been read, so that state->position is the end of the last
// frame on the page.
void check_granule(stream_record* record, flac_state* state, const page_view& page,
                   const page_tally& tally) {
  const int64_t granule = page_granule(page);
  const int32_t stream = record->stream_number;
  // Compared where a sound frame ended on this page and nothing was lost after it. A page on which
  // a frame ends has to carry a position, so -1 is reported here too.
  if (tally.frames > 0 && state->has_position && granule != state->position) {
    const report_value values[] = {integer_value("stream", stream),
                                   integer_value("granule", granule),
                                   integer_value("samples", state->position)};
    report_finding(
        record->sink,
        with_values(flac_finding(*record, page, extended_code::flac_granule_position), values),
        "WARNING: Granule position %lld of FLAC stream %d is not the %lld samples at the end of "
        "its last frame\n",
        static_cast<long long>(granule), stream, static_cast<long long>(state->position));
  }
  // In Ogg, -1 says that no packet ends on the page. It must not replace the last real position,
  // from which the playback length is taken.
  if (granule != -1) {
    state->has_granule = 1;
    state->granule_last = granule;
  }
  if (page_ends_stream(page) != 0 && state->streaminfo_sound && granule != -1) {
    const int64_t total = state->mapping.streaminfo.total_samples;
    // A total of 0 in STREAMINFO means the number of samples is not known, so no position can
    // contradict it.
    if (total != 0 && granule != total) {
      const report_value values[] = {integer_value("stream", stream),
                                     integer_value("granule", granule),
                                     integer_value("total_samples", total)};
      report_finding(
          record->sink,
          with_values(flac_finding(*record, page, extended_code::flac_granule_total), values),
          "WARNING: The last granule position of FLAC stream %d is %lld, not STREAMINFO's %lld "
          "total samples\n",
          stream, static_cast<long long>(granule), static_cast<long long>(total));
    }
  }
}

// What the decoder made of packet packet_number (expected: the samples
// its frame header gives, -1 for a metadata block), as decode.* findings.
void tell_decode_result(stream_record* record, flac_decoding* d, const page_view& page,
                        int64_t packet_number, const flac_decode_result& result, int64_t expected) {
  switch (result.outcome) {
    case flac_decode_error:
      report_decode_packet(record, page, "FLAC", packet_number, result.error);
      return;
    case flac_decode_short:
      report_decode_packet(record, page, "FLAC", packet_number,
                           expected < 0 ? "the metadata block runs past the packet's end"
                                        : "the frame runs past the packet's end");
      return;
    case flac_decode_stopped:
      // Told once. The flag then keeps decode_metadata and decode_frame from giving the decoder
      // more packets, and end_decoding from telling its result.
      if (!d->stopped)
        report_decode_packet(record, page, "FLAC", packet_number,
                             result.error != nullptr ? result.error : "the decoder stopped");
      d->stopped = 1;
      return;
    default:
      // expected is also -1 for a frame whose header read_frame refused. There is then no length
      // to hold the decoder's count against.
      if (expected >= 0 && result.samples != expected)
        report_decode_length(record, page, "FLAC", packet_number, result.samples, expected);
      return;
  }
}

// A decoded frame into the figures: each sample over 2^(bits - 1), the
// positive rail taken as full scale as the negative one is, so that both
// count as clipped.
void take_frame(void* context, const flac_decoded_frame& frame) {
  // The context is the flac_decoding that begin_decoding passed to open_flac_decoder.
  flac_decoding* d = static_cast<flac_decoding*>(context);
  d->decoded = wrapping_add(d->decoded, int64_t{frame.sample_count});
  // Besides leaving out frames for which no figures were begun, this keeps the shifts below
  // between 0 and 31.
  if (!d->figures_begun || frame.bits_per_sample < 1 || frame.bits_per_sample > 32) return;
  const int32_t channels = d->figures.channels;
  // For 16 bits the scale is 1/32768, so -32768 becomes -1.0. 32767 equals top and is set to 1.0,
  // where the scale alone would give about 0.99997.
  const double scale = 1.0 / static_cast<double>(int64_t{1} << (frame.bits_per_sample - 1));
  // One-bit samples would have a top of 0, and silence would then count as full scale. A limit
  // beyond any sample switches the rule off for them.
  const int64_t top = frame.bits_per_sample >= 2 ? (int64_t{1} << (frame.bits_per_sample - 1)) - 1
                                                 : std::numeric_limits<int64_t>::max();
  // Whole sample frames per chunk: 4096 for two channels, 1024 for eight. For six it is 1365,
  // which uses 8190 of the 8192 floats, so that no sample frame is split between two chunks.
  const int32_t per_chunk = chunk_floats / channels;
  for (int32_t from = 0; from < frame.sample_count; from += per_chunk) {
    const int32_t count =
        frame.sample_count - from < per_chunk ? frame.sample_count - from : per_chunk;
    float* out = d->chunk;
    for (int32_t i = from; i < from + count; ++i) {
      for (int32_t c = 0; c < channels; ++c) {
        // A frame of fewer channels than STREAMINFO's (found by the
        // analyser) is silent in the channels it lacks.
        const int64_t v = c < frame.channel_count ? frame.planes[c][i] : 0;
        *out++ = v >= top ? 1.0f : static_cast<float>(static_cast<double>(v) * scale);
      }
    }
    add_samples(&d->figures, d->chunk, count);
  }
}

// The mapping packet under --decode: the decoder set up from STREAMINFO,
// within the scan's memory bound.
void begin_decoding(stream_record* record, flac_state* state, const packet_view& packet,
                    const page_view& page) {
  // Without --decode state->decoding stays null, and the other decoding functions return at once
  // on that.
  if (state->decode == nullptr) return;
  const flac_mapping& m = state->mapping;
  // has_mapping is not enough, as read_mapping sets it before it looks at the signature. A
  // STREAMINFO block with values out of range does pass, because its frames can still be decoded
  // for their errors.
  if (!state->has_mapping || !m.has_signature || m.block_type != flac_block_streaminfo ||
      m.block_length != flac_streaminfo_size) {
    report_decode_setup(record, "FLAC", "the mapping packet holds no STREAMINFO block");
    return;
  }
  const flac_streaminfo& info = m.streaminfo;
  // libFLAC's buffers: some four 32-bit words a sample of each channel at
  // the largest block size, and its input buffer.
  const int64_t channels = info.channels >= 1 && info.channels <= 8 ? info.channels : 8;
  // The values may not have passed the range check. One out of range is replaced by the largest
  // allowed, so that the request to the memory bound errs on the high side.
  const int64_t block =
      info.max_block_size >= 16 && info.max_block_size <= 65535 ? info.max_block_size : 65535;
  // For two channels and blocks of 4096 the first term is 2 * 4096 * 16 = 131072 bytes. The
  // flac_decoding object and 64 KiB for the input buffer come on top.
  const int64_t bytes =
      channels * block * 16 + static_cast<int64_t>(sizeof(flac_decoding)) + (int64_t{64} << 10);
  if (!take_decode_memory(record, state->decode, bytes)) return;
  std::unique_ptr<flac_decoding> d(new (std::nothrow) flac_decoding);
  if (d == nullptr) {
    // Until state->decoding owns the object, ~flac_state knows nothing of these bytes, so each
    // early return after take_decode_memory succeeded has to give them back itself.
    give_decode_memory(state->decode, bytes);
    report_decode_setup(record, "FLAC", "memory ran out");
    return;
  }
  d->request = state->decode;
  d->memory = bytes;
  // The decoder keeps this address as its callback context. Moving the unique_ptr into the state
  // later leaves the object where it is, so the address stays good.
  d->decoder = open_flac_decoder(take_frame, d.get());
  if (d->decoder == nullptr) {
    give_decode_memory(state->decode, bytes);
    report_decode_setup(record, "FLAC", "libFLAC's stream decoder cannot be initialised");
    return;
  }
  // Without a sound STREAMINFO (which the analyser reports) the frames
  // are still decoded, for their errors, but give no figures.
  if (state->streaminfo_sound &&
      begin_sample_figures(&d->figures, info.channels, static_cast<int32_t>(info.rate)) == 0)
    d->figures_begun = 1;
  // The decoder wants the block together with its header of 4 bytes, and gets it straight from the
  // mapping packet. It has to come before the other metadata blocks and the frames.
  const flac_decode_result result = flac_decoder_streaminfo(
      d->decoder.get(), packet.content_at + flac_mapping_block_at, 4 + flac_streaminfo_size);
  tell_decode_result(record, d.get(), page, packet.packet_number, result, -1);
  state->decoding = std::move(d);
}

// A block goes to the decoder whether or not read_header_packet found fault with it, so the
// analyser's finding and libFLAC's may both be told for one packet.
void decode_metadata(stream_record* record, flac_state* state, const packet_view& packet,
                     const page_view& page) {
  flac_decoding* d = state->decoding.get();
  if (d == nullptr || d->stopped) return;
  const flac_decode_result result =
      flac_decoder_metadata(d->decoder.get(), packet.content_at, packet.content_size);
  tell_decode_result(record, d, page, packet.packet_number, result, -1);
}

void decode_frame(stream_record* record, flac_state* state, const packet_view& packet,
                  const page_view& page, int64_t block_size) {
  flac_decoding* d = state->decoding.get();
  if (d == nullptr || d->stopped) return;
  // Half a frame would bring decoding errors that are not the file's, so a packet that was not
  // held in full is reported and kept from the decoder.
  if (packet.content_held < packet.content_size) {
    report_decode_packet(record, page, "FLAC", packet.packet_number,
                         "the packet is longer than the bytes kept of it for decoding");
    return;
  }
  const flac_decode_result result =
      flac_decoder_frame(d->decoder.get(), packet.content_at, packet.content_size);
  tell_decode_result(record, d, page, packet.packet_number, result, block_size);
}

// The stream's end to the decoder: what it still holds is read, and the
// MD5 signature compared. page is the stream's last page, or null when the
// stream ended without one (then nothing it finds there is placed).
void end_decoding(stream_record* record, flac_state* state, const page_view* page,
                  int64_t last_packet) {
  flac_decoding* d = state->decoding.get();
  if (d == nullptr || d->ended) return;
  d->ended = 1;
  // checked stays 0 where the decoder made no comparison of the MD5 signature. No mismatch is
  // reported then, whatever matches holds.
  int32_t checked = 0;
  int32_t matches = 1;
  const flac_decode_result result = flac_decoder_end(d->decoder.get(), &checked, &matches);
  if (page != nullptr && !d->stopped) tell_decode_result(record, d, *page, last_packet, result, -1);
  if (checked && !matches) report_decode_md5(record);
  // libFLAC's buffers go now; the figures stay for the end record.
  d->decoder.reset();
}

// Takes in one page: sets how much of its packets to keep, adds it to the assembler, takes out
// every packet that is now complete, then does the accounts and the granule check for the page as
// a whole. A packet that spans pages is handled with the page it ends on.
void analyse_flac_page(stream_record* record, const page_view& page) {
  flac_state* state = state_of(record);
  // Without memory for the state the stream is still followed, but as one of a codec that is not
  // analysed.
  if (state == nullptr) {
    other_on_page(record, page);
    return;
  }
  // A lone segment below 255 is one packet that ends on this page. A packet of 51 bytes, for
  // instance, has the single lacing value 51.
  if (state->pages_seen == 0 && (segment_count(page) != 1 || last_lacing(page) == 255)) {
    const report_value values[] = {integer_value("stream", record->stream_number),
                                   integer_value("segments", segment_count(page))};
    report_finding(
        record->sink,
        with_values(flac_finding(*record, page, extended_code::flac_mapping_page), values),
        "WARNING: The first page of FLAC stream %d holds more than its mapping packet\n",
        record->stream_number);
  }
  state->pages_seen += 1;
  // The limits have to be set before the page is added. Header packets are kept whole, since
  // comments and pictures are read to their last byte. The phase is that at the page's start, so
  // the first frames on a page that also ends the headers are kept whole as well.
  if (state->phase == expect_audio) {
    packet_assembler_keep_bytes(&record->assembler, audio_keep_bytes, audio_keep_bytes);
  } else {
    packet_assembler_keep_bytes(&record->assembler, packet_keep_all, packet_keep_all);
  }
  packet_assembler_add_page(&record->assembler, page);
  // Taken before the loop, as the phase may change while the page's packets are read.
  const bool header_page = state->phase != expect_audio;
  packet_view packet;
  page_tally tally;
  for (;;) {
    const int32_t result = packet_assembler_next_packet(&record->assembler, &packet);
    if (result == 0) break;
    if (result < 0) {
      // Packets were lost: the next frame starts the count again.
      state->has_position = 0;
      continue;
    }
    tally.packets += 1;
    state->last_packet = packet.packet_number;
    if (state->phase == expect_mapping) {
      // begin_decoding works from state->mapping and its flags, which read_mapping has just filled
      // in, so the two cannot change places.
      read_mapping(record, state, packet, page);
      begin_decoding(record, state, packet, page);
      state->phase = expect_header;
      continue;
    }
    // A header packet is a metadata block; the first packet that begins
    // with a frame's first byte (0xFF, which no metadata block header
    // takes, type 127 being invalid) ends the headers, whatever the count
    // says, so that a wrong count is found rather than followed.
    if (state->phase == expect_header) {
      const bool frame_like = packet.content_size > 0 && packet.content_at[0] == 0xFF;
      if (!frame_like) {
        read_header_packet(record, state, packet, page);
        decode_metadata(record, state, packet, page);
        continue;
      }
      // There is no continue after this: the packet that ended the headers is itself the first
      // frame and goes on to be read below.
      check_header_count(record, state, page);
      state->phase = expect_audio;
    }
    digest_packet(state, packet);
    // Read before it is decoded, because the block size from the header is what the decoder's
    // sample count is compared with.
    const int64_t block_size = read_frame(record, state, packet, page, &tally);
    decode_frame(record, state, packet, page, block_size);
  }
  // Placed after the loop, so that the last page's frames reach the decoder before it is told of
  // the end.
  if (page_ends_stream(page) != 0) end_decoding(record, state, &page, state->last_packet);
  const int64_t page_bytes = int64_t{page.header_size} + page.body_size;
  state->byte_total = wrapping_add(state->byte_total, page_bytes);
  // A page with headers and no sound frame is overhead as a whole. With a page header of 28 bytes
  // and a body of 5000, it adds 5028 to both totals, where an audio page adds 5028 to byte_total
  // and 28 to overhead_total.
  if (header_page && tally.frames == 0) {
    state->overhead_total = wrapping_add(state->overhead_total, page_bytes);
    return;
  }
  state->overhead_total = wrapping_add(state->overhead_total, int64_t{page.header_size});
  // The first audio page sets both extremes, as the first frame does in read_frame. A later page
  // without a sound frame brings the smallest down to 0.
  if (state->audio_pages == 0 || tally.samples > state->page_samples_max)
    state->page_samples_max = tally.samples;
  if (state->audio_pages == 0 || tally.samples < state->page_samples_min)
    state->page_samples_min = tally.samples;
  state->audio_pages += 1;
  check_granule(record, state, page, tally);
}

// add in summarise_flac_stream does not test for room. The fields added there besides the decode
// figures come to 30 at most, so 40 leaves ten to spare. Raise it along with any larger set of
// fields.
constexpr int32_t flac_field_limit = 40 + decode_figure_field_count;

// Builds the end record from the counts in the state. Fields that were not measured are left out
// rather than shown as 0, which is why so many of them stand under a flag. The order of the calls
// to add is the order of the fields in the record.
void summarise_flac_stream(stream_record* record) {
  flac_state* state = state_of(record);
  stream_report report = plain_stream_report(*record);
  if (state == nullptr) {
    report_end_stream(record->sink, report);
    return;
  }
  // Does nothing if a page flagged as the last already ended the decoder. Otherwise the stream
  // broke off, and the MD5 signature is still compared.
  end_decoding(record, state, nullptr, state->last_packet);
  report_value fields[flac_field_limit];
  int32_t count = 0;
  auto add = [&fields, &count](report_value value) { fields[count++] = value; };
  const flac_streaminfo& info = state->mapping.streaminfo;
  // Declared outside the block that fills it, like the span lists and digest_hex below, so that it
  // lasts until report_end_stream has been called.
  char md5_hex[2 * sizeof info.md5];
  if (state->has_mapping) {
    add(integer_value("min_block_size", info.min_block_size));
    add(integer_value("max_block_size", info.max_block_size));
    add(integer_value("min_frame_size", info.min_frame_size));
    add(integer_value("max_frame_size", info.max_frame_size));
    add(integer_value("rate", info.rate));
    add(integer_value("channels", info.channels));
    add(integer_value("bits_per_sample", info.bits_per_sample));
    add(integer_value("total_samples", info.total_samples));
    for (size_t i = 0; i < sizeof info.md5; ++i) {
      md5_hex[2 * i] = lower_hex_digit(info.md5[i] >> 4);
      md5_hex[2 * i + 1] = lower_hex_digit(info.md5[i]);
    }
    add(text_value("md5", md5_hex, sizeof md5_hex));
    add(integer_value("header_count", state->mapping.header_count));
  }
  if (state->frames != 0) {
    add(integer_value("frame_samples_max", state->frame_samples_max));
    add(integer_value("frame_samples_min", state->frame_samples_min));
  }
  add(integer_value("frame_samples_total", state->frame_samples_total));
  add(integer_value("frame_count", state->frames));
  if (state->audio_pages != 0) {
    add(integer_value("page_samples_max", state->page_samples_max));
    add(integer_value("page_samples_min", state->page_samples_min));
  }
  // The frames' total serves here too: read_frame adds each block size to both the stream's total
  // and the page's tally, so the pages' samples sum to the same number.
  add(integer_value("page_samples_total", state->frame_samples_total));
  add(integer_value("page_count", state->audio_pages));
  add(integer_value("data_bytes", state->byte_total));
  add(integer_value("overhead_bytes", state->overhead_total));
  if (state->streaminfo_sound) {
    // The stream plays from sample 0 to its last granule position.
    int64_t playback = state->has_granule ? state->granule_last : 0;
    // A granule position is a signed number from the file, and one below 0 counts as no playback.
    if (playback < 0) playback = 0;
    const double seconds = static_cast<double>(playback) / static_cast<double>(info.rate);
    add(integer_value("playback_samples", playback));
    add(real_value("playback_seconds", seconds));
    // Bits per second over 1000: 1,000,000 bytes in 10 seconds are 800 kbit/s. A stream without
    // playback time gives 0 rather than a division by zero.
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
    // If memory runs out, the list is left out and the record goes on without it, as add is not
    // reached.
    try {
      for (const std::string& c : state->comments)
        comment_spans.push_back(text_span{reinterpret_cast<const unsigned char*>(c.data()),
                                          static_cast<int64_t>(c.size())});
      add(text_list_value("comments", comment_spans.data(),
                          static_cast<int32_t>(comment_spans.size())));
    } catch (const std::bad_alloc&) {
    }
  }
  std::vector<text_span> picture_spans;
  if (!state->pictures.empty()) {
    try {
      for (const std::string& p : state->pictures)
        picture_spans.push_back(text_span{reinterpret_cast<const unsigned char*>(p.data()),
                                          static_cast<int64_t>(p.size())});
      add(text_list_value("pictures", picture_spans.data(),
                          static_cast<int32_t>(picture_spans.size())));
    } catch (const std::bad_alloc&) {
    }
  }
  char digest_hex[2 * SHA256_DIGEST_SIZE];
  // Shown when the audio phase was reached, each packet was held in full and the sink wants
  // digests. Nettle resets the context as it writes the digest, so it can be taken just once.
  if (state->phase == expect_audio && state->digest_whole && state->digest_audio) {
    uint8_t digest[SHA256_DIGEST_SIZE];
    sha256_digest(&state->audio_digest, sizeof digest, digest);
    for (size_t i = 0; i < sizeof digest; ++i) {
      digest_hex[2 * i] = lower_hex_digit(digest[i] >> 4);
      digest_hex[2 * i + 1] = lower_hex_digit(digest[i]);
    }
    add(text_value("audio_sha256", digest_hex, sizeof digest_hex));
  }
  if (state->mapping_offset >= 0) add(integer_value("mapping_offset", state->mapping_offset));
  if (state->comment_offset >= 0) add(integer_value("comment_offset", state->comment_offset));
  flac_decoding* d = state->decoding.get();
  // Without figures begun, the decoder's errors were told as they arose and the record has no
  // decode fields.
  if (d != nullptr && d->figures_begun) {
    // The stream plays what its frames decode to: FLAC trims nothing.
    const int32_t matches =
        state->has_granule
            ? (d->figures.decoded_samples == (state->granule_last < 0 ? 0 : state->granule_last))
            : -1;
    // matches is 1 when the decoded samples equal the last granule position, 0 when they differ
    // and -1 when there was no position to compare. A negative position is taken as 0, as for the
    // playback length.
    write_decode_figures(d->figures, matches, &d->fields);
    for (int32_t i = 0; i < d->fields.count; ++i) add(d->fields.fields[i]);
    report_figure_limits(record, d->figures, *d->request);
  }
  report.fields = fields;
  report.field_count = count;
  report_end_stream(record->sink, report);
  // Comes last, since the vendor string, the comments, the decode fields and d itself live in the
  // state this frees. state_of gives null from here on.
  record->analysis.reset();
}

// The second member of codec_table is the number of these rows and has to change with them.
constexpr stream_codec codec_rows[] = {{"flac", attach_flac_analyser}};
constexpr stream_codecs codec_table{codec_rows, 1};

}  // namespace

void attach_flac_analyser(stream_record* record) {
  // Each frame's CRC-16 covers all its bytes: taken by the scan's readers
  // where it reads ahead.
  record->wants_piece_folds = 1;
  // Both callbacks are set even if the allocation below fails. Each then finds a null state and
  // falls back to the plain treatment of a stream.
  record->on_page = analyse_flac_page;
  record->on_end = summarise_flac_stream;
  record->analysis =
      analysis_handle(new (std::nothrow) flac_state, analysis_release{release_state});
  flac_state* state = state_of(record);
  if (state != nullptr) {
    // Vendor, comments and picture summaries are shown nowhere but in the end record, so without a
    // sink that takes one they are checked and not kept.
    state->keep_texts = record->sink != nullptr && record->sink->end_stream != nullptr;
    const comment_keeping* keeping = record->sink != nullptr ? record->sink->keeping : nullptr;
    // Digests are on unless the sink has a keeping that turns them off.
    state->digest_audio = keeping == nullptr || keeping->record_digests;
    state->decode = decode_request_of(*record);
  }
}

const stream_codecs& flac_codecs() { return codec_table; }

}  // namespace korrin
