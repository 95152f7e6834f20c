// Fuzz target for korrin-check's Vorbis analyser: the input fed directly to
// the identification and comment header parsers, then scanned as a file
// with korrin-check's codec table, so that the analyser, libvorbis's
// reading of the setup header and its sizing of the audio packets meet
// every stream the input holds, and again with libvorbis decoding the
// audio (korrin-check's --decode). The scan's findings are held to the rules
// of the scan fuzzer; the analyser's must be rows of the extended table,
// placed inside the input, on a page's "OggS" when they are about a page;
// each Vorbis end record has named fields within its limit. Any breach
// aborts, so the fuzzer reports it as a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "decode/decode_figures.h"
#include "extended_findings.h"
#include "memory_input.h"
#include "report/sink.h"
#include "rules/extended_codes.h"
#include "scan/scan_file.h"
#include "support/finding_checks.h"
#include "vorbis/vorbis_analyser.h"
#include "vorbis/vorbis_headers.h"

namespace {

using korrin::fuzzing::check_finding;
using korrin::fuzzing::checked_input;

void check_stream_end(korrin::report_sink*, const korrin::stream_report& stream) {
  if (stream.type == nullptr) std::abort();
  if (std::string_view(stream.type) != "vorbis") return;
  if (stream.field_count < 0 || stream.field_count > 32 + korrin::decode_figure_field_count)
    std::abort();
  for (int32_t i = 0; i < stream.field_count; ++i) {
    if (stream.fields[i].name == nullptr) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int32_t n = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(size);
  korrin::vorbis_id_header id;
  if (korrin::parse_vorbis_id_header(data, n, &id) == 1 &&
      (id.blocksize_0_exponent > 15 || id.blocksize_1_exponent > 15 || id.framing > 1))
    std::abort();
  korrin::vorbis_comment_layout layout;
  if (korrin::parse_vorbis_comment_header(data, n, &layout) == 1) {
    if (layout.has_vendor && (layout.vendor.at < 0 || layout.vendor.size < 0 ||
                              layout.vendor.at + layout.vendor.size > n))
      std::abort();
    for (const korrin::vorbis_span& c : layout.comments) {
      if (c.at < 0 || c.size < 0 || int64_t{c.at} + c.size > n) std::abort();
    }
    if (layout.fault == korrin::vorbis_comment_whole &&
        static_cast<int64_t>(layout.comments.size()) != layout.count)
      std::abort();
  }

  std::unique_ptr<unsigned char[]> copy;
  std::FILE* file = korrin::fuzzing::open_input_copy(data, size, &copy);
  if (file == nullptr) return 0;
  checked_input input{data, size};
  korrin::report_sink sink;
  sink.on_finding = check_finding;
  sink.end_stream = check_stream_end;
  sink.context = &input;
  sink.codecs = &korrin::korrin_check_codecs();
  korrin::scan_stream(file, "fuzz-input", &sink);
  // Again with the audio decoded by libvorbis, as korrin-check --decode
  // has it, every limit set so that the figures' warnings are reached.
  std::rewind(file);
  korrin::decode_request decode;
  decode.clip_limit = 0;
  decode.silence_limit = 0;
  decode.memory_left = korrin::decode_memory_per_scan;
  korrin::comment_keeping keeping;
  keeping.decode = &decode;
  sink.keeping = &keeping;
  korrin::scan_stream(file, "fuzz-input", &sink);
  // Every decoder gave back the memory it took.
  if (decode.memory_left != korrin::decode_memory_per_scan) std::abort();
  std::fclose(file);
  return 0;
}
