/*
 * Runs the Opus checks in a fixed order over one stream's report, dropping the additions if one of
 * them fails.
 */
#include "rules/stream_checks.h"

#include "rules/channel_layout.h"
#include "rules/loudness.h"
#include "rules/opus_layout.h"

namespace korrin {

int32_t check_stream_report(const stream_report& stream, const extended_options& options,
                            report_sink* sink, stream_additions* added) {
  *added = stream_additions{};
  if (stream.opus == nullptr) return 0;
  check_opus_layout(stream, sink);
  // The first check to return a negative value ends the chain, so those after it report nothing.
  if (check_loudness(stream, sink, added) < 0 || check_channel_layout(stream, sink, added) < 0 ||
      check_comment_display(stream, options, sink, added) < 0) {
    *added = stream_additions{};
    return -1;
  }
  return 1;
}

}  // namespace korrin
