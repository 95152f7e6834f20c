// Typing of a new logical stream from its first packet, and the handler sets
// of streams that are not analysed.
#ifndef KORRIN_SCAN_STREAM_TYPE_H_
#define KORRIN_SCAN_STREAM_TYPE_H_

#include "ogg/page.h"
#include "scan/stream_registry.h"

namespace korrin {

// Rebuilds the first packet from the stream's first page, types the stream
// by the packet's leading bytes and binds its handler set. Leaves the
// record's assembler initialised with the page's serial number and empty, so
// on_page sees the same page as new.
void detect_stream_type(stream_record* record, const page_view& page);

// Types the stream "invalid": its pages are ignored.
void start_invalid_stream(stream_record* record);
// Types the stream with the given name ("unknown" when null); its packets
// are drained unread.
void start_other_stream(stream_record* record, const char* type_name);

void invalid_on_page(stream_record* record, const page_view& page);
void other_on_page(stream_record* record, const page_view& page);

}  // namespace korrin

#endif  // KORRIN_SCAN_STREAM_TYPE_H_
