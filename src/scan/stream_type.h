// Typing of a new logical stream from its first packet: a table of first
// packet signatures, each row naming the function that binds its handlers.
#ifndef KORRIN_SCAN_STREAM_TYPE_H_
#define KORRIN_SCAN_STREAM_TYPE_H_

#include "ogg/page.h"
#include "stream/stream_record.h"

namespace korrin {

// Rebuilds the first packet from the stream's first page, types the stream
// by the packet's leading bytes and binds its handler set. Leaves the
// record's assembler initialised with the page's serial number and empty, so
// on_page sees the same page as new. Reports to record->sink: a first page
// that completes no packet or more than one, and the hint line of the types
// that another tool analyses further.
void detect_stream_type(stream_record* record, const page_view& page);

// Types the stream "invalid": its pages are ignored.
void start_invalid_stream(stream_record* record);
// Types the stream with the given name ("unknown" when null) and end-record
// key ("unknown" when null); its packets are drained unread.
void start_other_stream(stream_record* record, const char* type_name, const char* type_key);

}  // namespace korrin

#endif  // KORRIN_SCAN_STREAM_TYPE_H_
