// Handlers for stream types that korrin's own scan names but does not
// analyse: a table a sink may carry (report_sink::codecs), so that a program
// above the scan (korrin-check) binds its own analyser to a type the scan
// has typed. korrin's scan carries none, and its report stays as it is.
#ifndef KORRIN_STREAM_STREAM_CODECS_H_
#define KORRIN_STREAM_STREAM_CODECS_H_

#include <cstdint>
#include <cstring>

#include "stream/stream_record.h"

namespace korrin {

// Binds the handlers of one stream the scan has typed; the record's sink,
// serial and first page offset are set, its assembler is empty. For an
// Opus stream, which the scan analyses itself, it is called after the
// scan's own analyser is bound, to add to it (opus/opus_analyser.h's
// audio reader) rather than to replace it.
using codec_attach = void (*)(stream_record* record);

struct stream_codec {
  const char* type_key = nullptr;  // as the stream's end record names it: "vorbis"
  codec_attach attach = nullptr;
};

// The table: count rows from rows, which outlive every scan that uses them.
struct stream_codecs {
  const stream_codec* rows = nullptr;
  int32_t count = 0;
};

// The attach function for type_key in codecs, or null (no table, no row).
inline codec_attach find_stream_codec(const stream_codecs* codecs, const char* type_key) {
  if (codecs == nullptr || type_key == nullptr) return nullptr;
  for (int32_t i = 0; i < codecs->count; ++i) {
    if (std::strcmp(codecs->rows[i].type_key, type_key) == 0) return codecs->rows[i].attach;
  }
  return nullptr;
}

}  // namespace korrin

#endif  // KORRIN_STREAM_STREAM_CODECS_H_
