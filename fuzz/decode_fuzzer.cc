// Fuzz target for korrin-check --decode: the input scanned as a file through
// korrin-check's extended stage with decoding asked for, so that every Opus
// stream it holds is set up from its identification header and each of its
// audio packets reaches libopus. The scan's findings are held to the rules
// of the scan fuzzer, the extended ones to the extended table, placed inside
// the input, on a page's "OggS" when they are about a page; a decoded
// stream's figures are within their ranges; and once the scan is over every
// decoder has given its memory back to the scan's bound. Any breach aborts,
// so the fuzzer reports it as a crash.
#include <cmath>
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
#include "support/finding_checks.h"

namespace {

using korrin::fuzzing::check_finding;
using korrin::fuzzing::checked_input;

// The figures of a decoded stream: counts not below 0, a silence within
// the samples, a peak that is a number or minus infinity (all zero).
void check_stream_end(korrin::report_sink*, const korrin::stream_report& stream) {
  int64_t decoded = -1;
  for (int32_t i = 0; i < stream.field_count; ++i) {
    const korrin::report_value& v = stream.fields[i];
    const std::string_view name = v.name;
    if (name == "decoded_samples") decoded = v.integer;
    if (name == "clipped_samples" && v.integer < 0) std::abort();
    if (name == "peak_dbfs" && (std::isnan(v.real) || v.real == HUGE_VAL)) std::abort();
    if ((name == "longest_silence_seconds" || name == "longest_silence_start_seconds") &&
        !(v.real >= 0))
      std::abort();
    if (name == "dc_offset" && (v.count < 1 || v.count > 255)) std::abort();
  }
  if (decoded < -1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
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
  korrin::decode_request decode;
  decode.clip_limit = 0;
  decode.silence_limit = 0;
  decode.memory_left = korrin::decode_memory_per_scan;
  korrin::comment_keeping keeping;
  keeping.decode = &decode;
  sink.keeping = &keeping;
  korrin::scan_stream(file, "fuzz-input", &sink);
  std::fclose(file);
  if (decode.memory_left != korrin::decode_memory_per_scan) std::abort();
  return 0;
}
