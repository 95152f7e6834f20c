/*
 * Checks the framing of the Opus audio packets that the analyser has counted and reports a fault
 * as a finding. Packets whose first byte and size already show them sound go no further; the rest
 * get the full framing check, and a fault it returns is turned into a code, values and a message
 * by its requirement number. The only state kept between packets is the analyser's last packet
 * count, so check_opus_packet has to run after the analyser has dealt with the same packet.
 */
#include "korrin_check/opus_packet_check.h"

#include <cstdint>

#include "opus/opus_analyser.h"
#include "report/values.h"
#include "rules/extended_codes.h"
#include "rules/opus_framing.h"

namespace korrin {
namespace {

// page_finding takes a code of the main table, so stream_start only fills the argument; the entry
// of the extended code replaces it before the finding is used, and the rest of what page_finding
// set is kept.
finding packet_finding(const stream_record& record, const page_view& page, extended_code code) {
  finding found = page_finding(record, page, report_code::stream_start);
  found.code = &code_entry(code);
  return found;
}

// Out of line and cold: the check runs for every packet of the file, and
// its findings are rare.
[[gnu::cold, gnu::noinline]] void report_fault(stream_record* record, const packet_view& packet,
                                               const page_view& page, int32_t streams,
                                               const opus_framing_fault& fault) {
  const int32_t stream = record->stream_number;
  const long long number = static_cast<long long>(packet.packet_number);
  const int32_t elementary = fault.elementary_stream;
  const bool multistream = streams > 1;
  // The order matters: found drops the last two entries by shortening the count, and the duration
  // case picks entries by index, passing over 6, the requirement.
  const report_value common[] = {integer_value("stream", stream),
                                 integer_value("packet_number", packet.packet_number),
                                 integer_value("packet_size", packet.content_size),
                                 integer_value("page_offset", packet.page_offset),
                                 integer_value("packet_at", packet_position_in_page(packet, page)),
                                 integer_value("fault_at", fault.fault_at),
                                 integer_value("requirement", fault.requirement),
                                 integer_value("elementary_stream", elementary),
                                 integer_value("elementary_at", fault.elementary_at)};
  // The elementary stream's index and start only where there are several.
  auto found = [&](extended_code code) {
    // Of the nine values a single-stream packet keeps the first seven, up to the requirement.
    finding f = with_values(packet_finding(*record, page, code), common);
    if (!multistream) f.value_count -= 2;
    return f;
  };
  switch (fault.requirement) {
    // Here and in case 5 the one message names the elementary stream whatever their number, though
    // with a single stream found still leaves it out of the values.
    case 1:
      report_finding(record->sink, found(extended_code::opus_packet_stream_empty),
                     "WARNING: Packet %lld of Opus stream %d has no bytes left for elementary "
                     "stream %d (R1)\n",
                     number, stream, elementary);
      break;
    // 1275 is the longest length that Opus's two length bytes can give: 255 + 4 * 255. As in the
    // other cases with two branches, code and values are the same in both and only the text
    // differs.
    case 2:
      if (multistream)
        report_finding(record->sink, found(extended_code::opus_packet_frame_size),
                       "WARNING: Packet %lld of Opus stream %d has a frame of more than 1275 "
                       "bytes in elementary stream %d (R2)\n",
                       number, stream, elementary);
      else
        report_finding(record->sink, found(extended_code::opus_packet_frame_size),
                       "WARNING: Packet %lld of Opus stream %d has a frame of more than 1275 "
                       "bytes (R2)\n",
                       number, stream);
      break;
    // Code 1 means two frames of equal size, so the bytes after the first must halve: a
    // single-stream packet of 100 bytes leaves 99 and fails.
    case 3:
      if (multistream)
        report_finding(record->sink, found(extended_code::opus_packet_code1_odd),
                       "WARNING: Packet %lld of Opus stream %d is of code 1 with an odd number "
                       "of frame bytes in elementary stream %d (R3)\n",
                       number, stream, elementary);
      else
        report_finding(record->sink, found(extended_code::opus_packet_code1_odd),
                       "WARNING: Packet %lld of Opus stream %d is of code 1 with an odd number "
                       "of frame bytes (R3)\n",
                       number, stream);
      break;
    // For example, a code 2 packet of 10 bytes whose length byte says 20 has only 8 bytes left
    // after its first byte and that length.
    case 4:
      if (multistream)
        report_finding(record->sink, found(extended_code::opus_packet_frame_lengths),
                       "WARNING: Packet %lld of Opus stream %d has a frame length cut short or "
                       "past its end in elementary stream %d (R4)\n",
                       number, stream, elementary);
      else
        report_finding(record->sink, found(extended_code::opus_packet_frame_lengths),
                       "WARNING: Packet %lld of Opus stream %d has a frame length cut short or "
                       "past its end (R4)\n",
                       number, stream);
      break;
    // With frames of 20 ms, six make the full 120 ms and a seventh, at 140 ms, is too many.
    case 5:
      report_finding(record->sink, found(extended_code::opus_packet_frame_count),
                     "WARNING: Packet %lld of Opus stream %d holds no frame or more than 120 ms "
                     "in elementary stream %d (R5)\n",
                     number, stream, elementary);
      break;
    // The frames of CBR code 3 share one size, so what remains without the header bytes and
    // padding must divide by their count: 100 bytes for 3 frames leave 1 over.
    case 6:
      if (multistream)
        report_finding(record->sink, found(extended_code::opus_packet_cbr_size),
                       "WARNING: Packet %lld of Opus stream %d is of CBR code 3 with bytes that "
                       "do not split into its frames and padding in elementary stream %d (R6)\n",
                       number, stream, elementary);
      else
        report_finding(record->sink, found(extended_code::opus_packet_cbr_size),
                       "WARNING: Packet %lld of Opus stream %d is of CBR code 3 with bytes that "
                       "do not split into its frames and padding (R6)\n",
                       number, stream);
      break;
    // Elementary streams of one packet must last equally long, for example 960 samples in the
    // first and 480 in the second is a fault. This case bypasses found: it puts both durations in
    // place of the requirement and keeps the elementary stream's values, since the comparison
    // needs a second stream.
    case opus_framing_duration: {
      const report_value durations[] = {common[0],
                                        common[1],
                                        common[2],
                                        common[3],
                                        common[4],
                                        common[5],
                                        integer_value("samples", fault.samples),
                                        integer_value("first_samples", fault.first_samples),
                                        common[7],
                                        common[8]};
      report_finding(
          record->sink,
          with_values(packet_finding(*record, page, extended_code::opus_packet_stream_duration),
                      durations),
          "WARNING: Packet %lld of Opus stream %d lasts %d samples in elementary stream %d, not "
          "the %d of the first\n",
          number, stream, fault.samples, elementary, fault.first_samples);
      break;
    }
    // Any requirement number without a case of its own lands here and is reported as R7, so a new
    // kind of fault needs its case added above.
    default:
      if (multistream)
        report_finding(record->sink, found(extended_code::opus_packet_vbr_size),
                       "WARNING: Packet %lld of Opus stream %d is of VBR code 3 too short for "
                       "its frame lengths and padding in elementary stream %d (R7)\n",
                       number, stream, elementary);
      else
        report_finding(record->sink, found(extended_code::opus_packet_vbr_size),
                       "WARNING: Packet %lld of Opus stream %d is of VBR code 3 too short for "
                       "its frame lengths and padding (R7)\n",
                       number, stream);
      break;
  }
}

// The whole check of a packet not told sound by its first byte and size:
// out of line, so that the reader's path for the common packet stays
// short.
[[gnu::noinline]] void check_framing(stream_record* record, const packet_view& packet,
                                     const page_view& page, int32_t streams) {
  opus_framing_fault fault;
  // Both sizes are passed because a long packet that spans pages may be held only in part. The
  // fault is read only when the result is 1; other results report nothing.
  if (check_opus_framing(packet.content_at, packet.content_held, packet.content_size, streams,
                         &fault) == 1)
    report_fault(record, packet, page, streams, fault);
}

}  // namespace

// Gives the offset of the packet's first byte in the page's body. A 0 can mean that the packet
// opens the body, but also that it lies outside it or that either address is null.
int32_t packet_position_in_page(const packet_view& packet, const page_view& page) {
  // A packet within one page is read in place from its body; one that
  // began on an earlier page comes from the assembler's store, another
  // block, so the addresses are compared as numbers.
  if (packet.content_at == nullptr || page.body_at == nullptr) return 0;
  const uintptr_t at = reinterpret_cast<uintptr_t>(packet.content_at);
  const uintptr_t body = reinterpret_cast<uintptr_t>(page.body_at);
  // The first test keeps the unsigned subtraction from wrapping. With a body of 4000 bytes at
  // 1000, a packet at 1300 gives 300, and one at 900 or 5000 gives 0.
  if (at >= body && at - body < static_cast<uintptr_t>(page.body_size))
    return static_cast<int32_t>(at - body);
  return 0;
}

void check_opus_packet(opus_packet_check* check, stream_record* record, const packet_view& packet,
                       const page_view& page) {
  if (check == nullptr || record == nullptr) return;
  const opus_stream_stats* stats = opus_stats_of(record);
  if (stats == nullptr) return;
  // A count that has not moved since the last call means the analyser did not take this packet as
  // an audio packet, so it is left alone: after a stored 4, another 4 returns and a 5 is checked.
  const bool reported = stats->audio_packets == check->counted;
  check->counted = stats->audio_packets;
  if (reported) return;
  // korrin counted the packet, so it has a first byte.
  const int32_t streams = stats->id_header.stream_count;
  // The count test above must stay ahead of this read, since an empty packet has no first byte to
  // look at.
  if (opus_framing_plainly_sound(packet.content_at[0], packet.content_size, streams)) return;
  check_framing(record, packet, page, streams);
}

}  // namespace korrin
