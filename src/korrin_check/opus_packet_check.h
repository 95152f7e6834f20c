// korrin-check's check of every Opus audio packet's framing (RFC 6716
// section 3.4, R1 to R7; for a multistream packet every elementary
// stream's, and their one duration, RFC 7845 section 5.1.1), run by the
// Opus audio reader on each packet after korrin's own analysis of it.
#ifndef KORRIN_KORRIN_CHECK_OPUS_PACKET_CHECK_H_
#define KORRIN_KORRIN_CHECK_OPUS_PACKET_CHECK_H_

#include <cstdint>

#include "ogg/page.h"
#include "stream/stream_record.h"

namespace korrin {

// What the check keeps of a stream between packets.
struct opus_packet_check {
  // The stream's count of audio packets korrin's analysis took as sound,
  // as the previous packet left it: a packet that leaves it unchanged was
  // reported by korrin's own opus.packet.empty, .header or .toc, and is
  // not reported twice.
  int64_t counted = 0;
};

// Checks one audio packet of the Opus stream behind record (whose
// statistics give its elementary stream count) and reports the first
// requirement it fails to record->sink: at most one finding a packet, its
// text naming the packet's number, so a stream of many bad packets gives
// one finding for each and no two alike. A packet read only in part whose
// check needs bytes not read, or a record without Opus statistics, is left
// unchecked. A null check or record is ignored.
void check_opus_packet(opus_packet_check* check, stream_record* record, const packet_view& packet,
                       const page_view& page);

// The byte of the page's body where the part of packet that lies on it
// begins: 0 for a packet that began on an earlier page, which continues at
// the start of the body.
int32_t packet_position_in_page(const packet_view& packet, const page_view& page);

}  // namespace korrin

#endif  // KORRIN_KORRIN_CHECK_OPUS_PACKET_CHECK_H_
