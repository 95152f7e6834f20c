// Chained links of one file: groups of streams that begin together. A new
// link starts when a stream begins while no earlier stream is still open
// (begun and not yet ended), as when one complete file follows another.
// The file's Opus playback length is the sum over links of the length of
// each link's Opus stream (the first by stream number when a link has more
// than one, the one a player plays).
#ifndef KORRIN_RULES_CHAIN_TRACKER_H_
#define KORRIN_RULES_CHAIN_TRACKER_H_

#include <cstdint>
#include <vector>

#include "report/finding.h"

namespace korrin {

struct chain_link {
  int32_t opus_stream = 0;  // stream number of its Opus stream; 0 while none
  int64_t opus_samples = 0;
};

// One per file; chain_tracker{} is the state before the first stream. A
// new link begins only when every stream begun has ended, so the links
// before the current one never change again: they are kept as a count and
// a sum, and only the current link's streams one by one.
struct chain_tracker {
  int64_t link_count = 0;
  // The playback length of the links before the current one, saturated.
  int64_t closed_samples = 0;
  chain_link current;
  // The number of the current link's first stream (0 before the first),
  // and by stream number minus it, whether each later stream has begun in
  // the link (1: open, 2: ended; 0: not begun).
  int32_t current_first = 0;
  std::vector<unsigned char> state;
  int32_t open_count = 0;
};

// A stream begins (its first page was read): stream numbers count from 1 in
// the order streams begin. A number seen before, or below the current
// link's first, is ignored. Returns 0, or -1
// when memory ran out (the tracker is then released).
int32_t chain_stream_begins(chain_tracker* tracker, int32_t stream_number);

// A stream ends (its end-of-stream page, or the end of the file).
// playback_samples is its playback length at 48 kHz (negative taken as 0)
// when it is an Opus stream; is_opus 0 for any other type. A stream that
// never began is taken to begin here; one of a link before the current one
// has ended already and is ignored. Returns 0, or -1 as above.
int32_t chain_stream_ends(chain_tracker* tracker, int32_t stream_number, int32_t is_opus,
                          int64_t playback_samples);

// The same from a stream's end record: its number, whether it is Opus (it
// carries Opus facts) and its playback length (0 when it has none).
int32_t chain_stream_report_ends(chain_tracker* tracker, const stream_report& stream);

// How many fields chain_fields writes.
inline constexpr int32_t chain_field_count = 3;

// Writes the file's fields: chain_links (0 for a file without streams),
// chain_playback_samples and chain_playback_seconds (real, exact:
// samples / 48000). Allocates nothing. Returns chain_field_count.
int32_t chain_fields(const chain_tracker& tracker, report_value (&fields)[chain_field_count]);

}  // namespace korrin

#endif  // KORRIN_RULES_CHAIN_TRACKER_H_
