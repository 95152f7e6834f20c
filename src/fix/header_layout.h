// An Opus stream's header pages laid out as RFC 7845 section 3 has them:
// the identification header alone on the stream's first page, the comment
// header from the second page on, finishing the page it ends on, and the
// audio packets that shared those pages on pages of their own. Also the
// reading of the layout that tells whether it breaks that rule, counted as
// korrin-check's opus.layout.id_page_shared and
// opus.layout.comment_page_audio count it.
#ifndef KORRIN_FIX_HEADER_LAYOUT_H_
#define KORRIN_FIX_HEADER_LAYOUT_H_

#include <cstdint>

#include "base/heap_block.h"
#include "ogg/page.h"

namespace korrin {

// The results of both functions below.
inline constexpr int32_t header_layout_changed = 1;       // new pages were laid out
inline constexpr int32_t header_layout_sound = 0;         // the layout keeps the rule
inline constexpr int32_t header_layout_unended = -1;      // the pages end before the comment header
inline constexpr int32_t header_layout_malformed = -2;    // not the first pages of one Opus stream
inline constexpr int32_t header_layout_id_too_long = -3;  // the identification header needs more
                                                          // than one page (over 255 segments)
inline constexpr int32_t header_layout_no_memory = -4;

// How an Opus stream's header packets sit on its first pages.
struct opus_header_reading {
  // The pages read as header pages: from the stream's first page through the
  // page on which the comment header ends.
  int32_t header_pages = 0;
  // Packets besides the identification header that end or begin on the page
  // it ends on (a packet begun there and ended later counts once), as
  // opus.layout.id_page_shared's other_packets.
  int32_t id_page_others = 0;
  // Packets after the comment header that end or begin on the page it ends
  // on, as opus.layout.comment_page_audio's other_packets.
  int32_t comment_page_others = 0;
};

// Reads pages[0, count), the first pages of one stream in order (its first
// page first; more pages than the header pages may follow and are not
// read), into reading. Returns header_layout_changed when the layout breaks
// the rule (either count above is not 0), header_layout_sound when it keeps
// it, header_layout_unended when the pages end before the comment header
// does, header_layout_malformed when they are not one stream's beginning (a
// serial that changes, a first page flagged as continuing a packet, a page
// whose continued flag disagrees with the page before it, a first packet that
// is not "OpusHead" or a second that is not "OpusTags"). Allocates nothing;
// reads the pages' bytes only. A null pages or reading gives
// header_layout_malformed.
int32_t read_opus_header_layout(const page_view* pages, int32_t count,
                                opus_header_reading* reading);

// The pages lay_out_opus_headers writes, back to back in bytes[0, size).
struct opus_header_pages {
  heap_block<unsigned char> bytes;
  int64_t size = 0;
  // How many pages there are, how many input pages they stand for (the
  // header pages, from the first), and the difference: the stream's later
  // pages move by page_delta in sequence number.
  int32_t page_count = 0;
  int32_t input_pages = 0;
  int32_t page_delta = 0;
};

// Lays the header pages of pages[0, count) (as read_opus_header_layout reads
// them) out anew, into out, when their layout breaks the rule:
//   - the identification header alone on the first page: flagged as the
//     stream's first, granule 0;
//   - the comment header on the pages after it, 255 segments to a page, each
//     after the first flagged as continued, granule 0 on the page it ends
//     on and -1 (no packet completes there) on those before;
//   - the audio packets that followed the comment header on its last page,
//     byte for byte, on one page of their own (they are fewer than 255
//     segments), whose granule is the input page's: its packets are the same.
//     Where that granule is 0 or negative, which no page that completes audio
//     may have, it is worked out from the first later page in pages with a
//     positive granule, less the durations (from each packet's TOC) of the
//     packets completed in between; failing that, it is kept. A packet begun
//     on that page and continued on the next input page is begun likewise on
//     the new page, laced with 255s as it was, so the next input page goes on
//     with it unchanged; the new page gets -1 if it completes no packet;
//   - the serial of the input pages, sequence numbers from the first page's
//     on, the end flag on the last new page when the last header page had
//     it, lacing and checksums computed.
// The caller replaces the input's out->input_pages header pages by the new
// pages and adds out->page_delta to the sequence number of each of the
// stream's later pages (recomputing their checksums). Returns what
// read_opus_header_layout returns, or header_layout_id_too_long, or
// header_layout_no_memory; out holds pages only for header_layout_changed.
// out->bytes holds about the header pages' bytes plus a page header per new
// page: the caller bounds what it hands over.
int32_t lay_out_opus_headers(const page_view* pages, int32_t count, opus_header_pages* out);

}  // namespace korrin

#endif  // KORRIN_FIX_HEADER_LAYOUT_H_
