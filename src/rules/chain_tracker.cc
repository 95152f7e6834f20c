/*
 * Counts chained links and sums their Opus playback length from begin and end events, in constant
 * space for the links already closed. A begin that finds no stream open folds the current link's
 * length into the closed sum and starts a new link; an end closes its stream and may set the
 * link's length. The fields can be read at any time, because the current link is added only when
 * they are written.
 */
#include "rules/chain_tracker.h"

#include <new>

#include "report/opus_facts.h"
#include "report/values.h"

namespace korrin {

namespace {

constexpr unsigned char stream_open = 1;
constexpr unsigned char stream_ended = 2;

// Each link's length is below 2^63 on its own; the sum saturates rather
// than wrap on a hostile file of many long links.
int64_t saturating_sum(int64_t a, int64_t b) { return b > INT64_MAX - a ? INT64_MAX : a + b; }

// The place of stream_number in the current link's states, or -1 when it
// lies before the current link.
int64_t place_of(const chain_tracker& tracker, int32_t stream_number) {
  // current_first is 0 until the first stream begins, so no number has a place yet.
  if (tracker.current_first == 0 || stream_number < tracker.current_first) return -1;
  return int64_t{stream_number} - tracker.current_first;
}

}  // namespace

int32_t chain_stream_begins(chain_tracker* tracker, int32_t stream_number) {
  if (tracker == nullptr || stream_number < 1) return 0;
  if (tracker->current_first != 0 && stream_number < tracker->current_first) return 0;
  if (tracker->open_count == 0) {
    const int64_t at = place_of(*tracker, stream_number);
    // A repeated begin of a stream that has already ended must not open another link.
    if (at >= 0 && static_cast<size_t>(at) < tracker->state.size() &&
        tracker->state[static_cast<size_t>(at)] != 0) {
      return 0;
    }
    // Every stream begun has ended: this one begins the next link.
    if (tracker->link_count > 0)
      tracker->closed_samples =
          saturating_sum(tracker->closed_samples, tracker->current.opus_samples);
    tracker->link_count += 1;
    tracker->current = chain_link{};
    tracker->current_first = stream_number;
    tracker->state.clear();
  }
  const auto at = static_cast<size_t>(place_of(*tracker, stream_number));
  if (at < tracker->state.size() && tracker->state[at] != 0) return 0;
  try {
    // Numbers skipped on the way stay 0, not begun: with current_first 4, stream 7 has place 3 and
    // the vector grows to 4 entries.
    if (at >= tracker->state.size()) tracker->state.resize(at + 1, 0);
  } catch (const std::bad_alloc&) {
    *tracker = chain_tracker{};
    return -1;
  }
  tracker->state[at] = stream_open;
  ++tracker->open_count;
  return 0;
}

int32_t chain_stream_ends(chain_tracker* tracker, int32_t stream_number, int32_t is_opus,
                          int64_t playback_samples) {
  if (tracker == nullptr || stream_number < 1) return 0;
  if (tracker->current_first != 0 && stream_number < tracker->current_first) return 0;
  int64_t at = place_of(*tracker, stream_number);
  if (at < 0 || static_cast<size_t>(at) >= tracker->state.size() ||
      tracker->state[static_cast<size_t>(at)] == 0) {
    if (chain_stream_begins(tracker, stream_number) < 0) return -1;
    // The begin may have started a new link and moved current_first, so the place is computed
    // again. The reference below is taken only now because the begin can also reallocate the
    // vector.
    at = place_of(*tracker, stream_number);
  }
  unsigned char& state = tracker->state[static_cast<size_t>(at)];
  // A second end of the same stream leaves open_count alone; otherwise it would fall below the
  // number of streams still open.
  if (state == stream_open) {
    state = stream_ended;
    --tracker->open_count;
  }
  if (is_opus) {
    chain_link& link = tracker->current;
    // The lowest stream number wins whatever the order of the ends: if stream 6 ends with 96000
    // samples and then stream 5 with 48000, the link counts 48000.
    if (link.opus_stream == 0 || stream_number < link.opus_stream) {
      link.opus_stream = stream_number;
      link.opus_samples = playback_samples > 0 ? playback_samples : 0;
    }
  }
  return 0;
}

int32_t chain_stream_report_ends(chain_tracker* tracker, const stream_report& stream) {
  const opus_facts* opus = stream.opus;
  // An Opus stream without a playback length still counts as Opus with 0 samples, so it can be the
  // one that stands for its link.
  const int64_t samples = opus != nullptr && opus->has_playback ? opus->playback_samples : 0;
  return chain_stream_ends(tracker, stream.stream_number, opus != nullptr, samples);
}

int32_t chain_fields(const chain_tracker& tracker, report_value (&fields)[chain_field_count]) {
  // The current link is not in closed_samples yet. With 48000 closed and 96000 current, the fields
  // give 144000 samples and 3 seconds.
  const int64_t samples = tracker.link_count == 0 ? 0
                                                  : saturating_sum(tracker.closed_samples,
                                                                   tracker.current.opus_samples);
  fields[0] = integer_value("chain_links", tracker.link_count);
  fields[1] = integer_value("chain_playback_samples", samples);
  fields[2] = real_value("chain_playback_seconds", static_cast<double>(samples) / 48000.0);
  return chain_field_count;
}

}  // namespace korrin
