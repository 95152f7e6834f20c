#include "rules/stream_checks.h"

#include "rules/channel_layout.h"
#include "rules/loudness.h"

namespace korrin {

int32_t check_opus_stream(const stream_facts& facts, const extended_options& options,
                          extended_result* result) {
  *result = extended_result{};
  if (check_loudness(facts, result) < 0 || check_channel_layout(facts, result) < 0 ||
      check_comment_display(facts, options, result) < 0) {
    *result = extended_result{};
    return -1;
  }
  return 0;
}

int32_t check_stream_report(const stream_report& report, const extended_options& options,
                            extended_result* result) {
  *result = extended_result{};
  stream_facts facts;
  const int32_t opus = stream_facts_from_report(report, &facts);
  if (opus <= 0) return opus;
  if (check_opus_stream(facts, options, result) < 0) return -1;
  return 1;
}

}  // namespace korrin
