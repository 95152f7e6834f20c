// Fuzz target for korrin-check's Speex and Ogg Skeleton analysers (and its
// Theora analyser): the input fed directly to the Speex header and comment
// packet parsers, to the fishead and fisbone parsers and to the Theora
// identification header parser, then scanned as a file through
// korrin-check's extended stage (which binds every analyser and holds the
// fisbone serials to their link), so that they meet every stream the input
// holds, and again with the audio decoded (korrin-check's --decode). The
// scan's findings are held to the rules of the scan
// fuzzer; the analyser's must be rows of the extended table, placed inside
// the input, on a page's "OggS" when they are about a page; each Speex or
// Skeleton end record has named fields within its limit. Any breach aborts, so the
// fuzzer reports it as a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "decode/decode_figures.h"
#include "extended_findings.h"
#include "korrin_check/extended.h"
#include "memory_input.h"
#include "report/sink.h"
#include "rules/extended_codes.h"
#include "scan/scan_file.h"
#include "skeleton/skeleton_headers.h"
#include "speex/speex_analyser.h"
#include "speex/speex_headers.h"
#include "stream/stream_codecs.h"
#include "support/finding_checks.h"
#include "theora/theora_headers.h"

namespace {

using korrin::fuzzing::check_finding;
using korrin::fuzzing::checked_input;

void check_stream_end(korrin::report_sink*, const korrin::stream_report& stream) {
  if (stream.type == nullptr) std::abort();
  const std::string_view type = stream.type;
  if (type != "speex" && type != "skeleton" && type != "theora") return;
  if (stream.field_count < 0 || stream.field_count > 24 + korrin::decode_figure_field_count)
    std::abort();
  for (int32_t i = 0; i < stream.field_count; ++i) {
    if (stream.fields[i].name == nullptr) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int32_t n = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(size);
  korrin::speex_header header;
  if (korrin::parse_speex_header(data, n, &header) == 1 &&
      (header.version_string_size < 0 ||
       header.version_string_size > korrin::speex_version_string_size))
    std::abort();
  korrin::speex_comment_layout layout;
  if (korrin::parse_speex_comment_packet(data, n, &layout) == 1) {
    if (layout.has_vendor && (layout.vendor.at < 0 || layout.vendor.size < 0 ||
                              int64_t{layout.vendor.at} + layout.vendor.size > n))
      std::abort();
    for (const korrin::speex_span& c : layout.comments) {
      if (c.at < 0 || c.size < 0 || int64_t{c.at} + c.size > n) std::abort();
    }
    if (layout.fault == korrin::speex_comment_whole &&
        static_cast<int64_t>(layout.comments.size()) != layout.count)
      std::abort();
  }
  korrin::skeleton_fishead head;
  const int32_t head_size = korrin::parse_skeleton_fishead(data, n, &head);
  if (head_size > n || (head_size > 0 && head_size != korrin::skeleton_fishead_size_3 &&
                        head_size != korrin::skeleton_fishead_size_4))
    std::abort();
  korrin::skeleton_fisbone bone;
  if (korrin::parse_skeleton_fisbone(data, n, &bone) == 1 && bone.fields_at >= 0 &&
      int64_t{bone.fields_at} + bone.fields_size != n)
    std::abort();
  korrin::theora_id_header theora;
  if (korrin::parse_theora_id_header(data, n, &theora) == 1 &&
      (theora.granule_shift > 31 || theora.pixel_format > 3 || theora.reserved > 7 ||
       theora.picture_width > 0xFFFFFF || theora.aspect_denominator > 0xFFFFFF))
    std::abort();

  std::unique_ptr<unsigned char[]> copy;
  std::FILE* file = korrin::fuzzing::open_input_copy(data, size, &copy);
  if (file == nullptr) return 0;
  checked_input input{data, size};
  korrin::report_sink checks;
  checks.on_finding = check_finding;
  checks.end_stream = check_stream_end;
  checks.context = &input;
  korrin::extended_stage stage;
  korrin::report_sink sink = korrin::extended_sink(&stage, &checks, korrin::extended_options{});
  korrin::scan_stream(file, "fuzz-input", &sink);
  // Again with the audio decoded, as korrin-check --decode has it, every
  // limit set so that the figures' warnings are reached.
  std::rewind(file);
  korrin::extended_stage decoding_stage;
  korrin::report_sink decoding_sink =
      korrin::extended_sink(&decoding_stage, &checks, korrin::extended_options{});
  korrin::decode_request decode;
  decode.clip_limit = 0;
  decode.silence_limit = 0;
  decode.memory_left = korrin::decode_memory_per_scan;
  korrin::comment_keeping keeping;
  keeping.decode = &decode;
  decoding_sink.keeping = &keeping;
  korrin::scan_stream(file, "fuzz-input", &decoding_sink);
  // Every decoder gave back the memory it took.
  if (decode.memory_left != korrin::decode_memory_per_scan) std::abort();
  std::fclose(file);
  return 0;
}
