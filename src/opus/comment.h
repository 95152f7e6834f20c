// Validation of one user comment of the Opus comment header: field name in
// printable ASCII, "=", value in well-formed UTF-8.
#ifndef KORRIN_OPUS_COMMENT_H_
#define KORRIN_OPUS_COMMENT_H_

#include <cstdint>

#include "ogg/page.h"
#include "stream/stream_record.h"

namespace korrin {

// Reports to stream.sink the comment as an informative line when it is well
// formed, or exactly one warning naming its first problem. comment holds
// length bytes followed by a NUL byte; comment_index is shown as it is given.
// The findings are placed at page, the page that ends the comment header, or
// at the stream's latest page when page is null.
void check_comment(const stream_record& stream, int32_t comment_index, const unsigned char* comment,
                   int32_t length, const page_view* page = nullptr);

// The warning for a comment that could not be checked or shown for want of
// memory; it marks the file as flawed like any other comment warning, and
// the finding as out_of_memory.
void report_comment_out_of_memory(const stream_record& stream, int32_t comment_index,
                                  const page_view* page = nullptr);

}  // namespace korrin

#endif  // KORRIN_OPUS_COMMENT_H_
