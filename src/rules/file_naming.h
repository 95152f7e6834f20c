// A file's name against its content: the extensions of RFC 7845 section 9
// (.opus: Ogg Opus, one Opus stream per chain link and nothing else) and of
// RFC 5334 section 10 (.oga: audio alone; .ogg, .oga and .opus: Ogg). The
// extended stage gathers what it sees of a file into file_naming_facts as
// the file goes by; check_file_naming reports at its end.
#ifndef KORRIN_RULES_FILE_NAMING_H_
#define KORRIN_RULES_FILE_NAMING_H_

#include <cstdint>
#include <string>

#include "report/finding.h"
#include "report/sink.h"

namespace korrin {

// The extensions the checks know, from the last dot of the name's last
// part, case aside.
enum class ogg_extension : int32_t { other, ogg, oga, opus };

ogg_extension extension_of(const char* name);

// What one file showed, as its findings went by. file_naming_facts{} is the
// state before the file's first finding.
struct file_naming_facts {
  std::string name;
  ogg_extension extension = ogg_extension::other;
  // file.no_ogg was reported, with the content named in its values.
  int32_t no_ogg = 0;
  int64_t no_ogg_length = -1;
  std::string content;
  // The current link (its number from 1 and first page), and how many of
  // its streams are Opus and how many are not.
  int64_t link = 0;
  int64_t link_offset = -1;
  int32_t link_opus = 0;
  int32_t link_other = 0;
  // The first link that is not one Opus stream alone; 0 while none.
  int64_t bad_link = 0;
  int64_t bad_link_offset = -1;
  int32_t bad_link_opus = 0;
  int32_t bad_link_other = 0;
  // The first video stream (Theora, Dirac, Daala): its number, first page
  // and type; 0 while none.
  int32_t video_stream = 0;
  uint32_t video_serial = 0;
  int64_t video_offset = -1;
  std::string video_type;
};

// A file begins: facts are reset for it.
void naming_file_begins(file_naming_facts* facts, const char* name);

// A stream begins on the page at offset, of the type stream_start names
// ("opus", "Vorbis", "Theora", ...), in link link (a number that grows by
// one with each new link, from 1). May allocate: the caller catches
// std::bad_alloc.
void naming_stream_begins(file_naming_facts* facts, int64_t link, int32_t stream_number,
                          uint32_t serial, int64_t offset, const char* type, int64_t type_size);

// Reports naming.opus_extension, naming.oga_video and naming.not_ogg to
// sink as the file's name and content call for, at most one each. Returns
// how many were reported.
int32_t check_file_naming(file_naming_facts* facts, report_sink* sink);

}  // namespace korrin

#endif  // KORRIN_RULES_FILE_NAMING_H_
