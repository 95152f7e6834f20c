// How an Opus stream's header packets sit on their pages (RFC 7845 section
// 3): the identification header alone on its page, and the comment header
// last on the page that ends it. A function of the stream's Opus facts.
#ifndef KORRIN_RULES_OPUS_LAYOUT_H_
#define KORRIN_RULES_OPUS_LAYOUT_H_

#include <cstdint>

#include "report/finding.h"
#include "report/sink.h"

namespace korrin {

// Reports opus.layout.id_page_shared and opus.layout.comment_page_audio
// to sink, each at the page it is about (offset and length of that page),
// for an Opus stream (stream.opus not null) whose facts name such a page.
// Returns how many findings were reported.
int32_t check_opus_layout(const stream_report& stream, report_sink* sink);

}  // namespace korrin

#endif  // KORRIN_RULES_OPUS_LAYOUT_H_
