#include "rules/chain_tracker.h"

#include <new>

#include "report/opus_facts.h"
#include "report/values.h"

namespace korrin {

int32_t chain_stream_begins(chain_tracker* tracker, int32_t stream_number) {
  if (tracker == nullptr || stream_number < 1) return 0;
  const size_t at = static_cast<size_t>(stream_number) - 1;
  if (at < tracker->link_of.size() && tracker->link_of[at] >= 0) return 0;
  try {
    if (tracker->open_count == 0) tracker->links.push_back(chain_link{});
    if (at >= tracker->link_of.size()) {
      tracker->link_of.resize(at + 1, -1);
      tracker->open.resize(at + 1, 0);
    }
  } catch (const std::bad_alloc&) {
    *tracker = chain_tracker{};
    return -1;
  }
  tracker->link_of[at] = static_cast<int32_t>(tracker->links.size()) - 1;
  tracker->open[at] = 1;
  ++tracker->open_count;
  return 0;
}

int32_t chain_stream_ends(chain_tracker* tracker, int32_t stream_number, int32_t is_opus,
                          int64_t playback_samples) {
  if (tracker == nullptr || stream_number < 1) return 0;
  const size_t at = static_cast<size_t>(stream_number) - 1;
  if (at >= tracker->link_of.size() || tracker->link_of[at] < 0) {
    if (chain_stream_begins(tracker, stream_number) < 0) return -1;
  }
  if (tracker->open[at]) {
    tracker->open[at] = 0;
    --tracker->open_count;
  }
  if (is_opus) {
    chain_link& link = tracker->links[static_cast<size_t>(tracker->link_of[at])];
    if (link.opus_stream == 0 || stream_number < link.opus_stream) {
      link.opus_stream = stream_number;
      link.opus_samples = playback_samples > 0 ? playback_samples : 0;
    }
  }
  return 0;
}

int32_t chain_stream_report_ends(chain_tracker* tracker, const stream_report& stream) {
  const opus_facts* opus = stream.opus;
  const int64_t samples = opus != nullptr && opus->has_playback ? opus->playback_samples : 0;
  return chain_stream_ends(tracker, stream.stream_number, opus != nullptr, samples);
}

int32_t chain_fields(const chain_tracker& tracker, report_value (&fields)[chain_field_count]) {
  int64_t samples = 0;
  for (const chain_link& link : tracker.links) {
    // Each link's length is below 2^63 on its own; the sum saturates rather
    // than wrap on a hostile file of many long links.
    if (link.opus_samples > INT64_MAX - samples) {
      samples = INT64_MAX;
      break;
    }
    samples += link.opus_samples;
  }
  fields[0] = integer_value("chain_links", static_cast<int64_t>(tracker.links.size()));
  fields[1] = integer_value("chain_playback_samples", samples);
  fields[2] = real_value("chain_playback_seconds", static_cast<double>(samples) / 48000.0);
  return chain_field_count;
}

}  // namespace korrin
