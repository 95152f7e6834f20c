/*
 * Turns page-sharing facts already gathered for an Opus stream into warnings, one for the
 * identification header's page and one for the comment header's last page. It reads no packets
 * itself and changes nothing in the stream.
 */
#include "rules/opus_layout.h"

#include "report/opus_facts.h"
#include "report/values.h"
#include "rules/stream_additions.h"

namespace korrin {

// Returns the number of warnings sent, 0 to 2; a stream without Opus facts gives 0.
int32_t check_opus_layout(const stream_report& stream, report_sink* sink) {
  if (stream.opus == nullptr) return 0;
  const opus_facts& facts = *stream.opus;
  int32_t reported = 0;
  // A negative offset means no sharing was seen, so offset 0 still counts as a real page.
  if (facts.id_page_shared_offset >= 0) {
    finding found = stream_check_finding(stream, extended_code::opus_layout_id_page_shared,
                                         facts.id_page_shared_offset);
    found.length = facts.id_page_shared_length;
    const report_value values[] = {integer_value("other_packets", facts.id_page_other_packets)};
    report_finding(sink, with_values(found, values),
                   "WARNING: the identification header of stream %d shares its page with %d "
                   "other packet(s)\n",
                   stream.stream_number, facts.id_page_other_packets);
    ++reported;
  }
  // Tested independently of the first check, so one stream can draw both warnings.
  if (facts.comment_page_shared_offset >= 0) {
    finding found = stream_check_finding(stream, extended_code::opus_layout_comment_page_audio,
                                         facts.comment_page_shared_offset);
    found.length = facts.comment_page_shared_length;
    const report_value values[] = {
        integer_value("other_packets", facts.comment_page_other_packets)};
    report_finding(sink, with_values(found, values),
                   "WARNING: %d packet(s) of stream %d follow the comment header on its last "
                   "page\n",
                   facts.comment_page_other_packets, stream.stream_number);
    ++reported;
  }
  return reported;
}

}  // namespace korrin
