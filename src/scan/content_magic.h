// What a file that holds no Ogg is, told from its first bytes: the magic
// numbers of the formats most often found under an Ogg name. korrin-check
// names it in file.no_ogg's values and its end record; korrin's report
// never does.
#ifndef KORRIN_SCAN_CONTENT_MAGIC_H_
#define KORRIN_SCAN_CONTENT_MAGIC_H_

#include <cstdint>

namespace korrin {

// The first bytes the scan keeps of every input for content_of.
inline constexpr int32_t content_head_limit = 64;

// The format the size bytes at head begin (all of the file's bytes when it
// is shorter than content_head_limit): "mp3_id3v2" (an ID3v2 tag, which
// MPEG audio files carry), "mp3" (an MPEG audio layer I, II or III frame
// header), "flac" ("fLaC"), "wav" (RIFF/WAVE), "webm" or "matroska" (an
// EBML header whose DocType says so; "ebml" when it names another or
// cannot be read within head), "mp4" (an "ftyp" box), "aiff" (FORM/AIFF or
// FORM/AIFC), "empty" (no bytes), else "unknown". A constant string.
const char* content_of(const unsigned char* head, int32_t size);

}  // namespace korrin

#endif  // KORRIN_SCAN_CONTENT_MAGIC_H_
