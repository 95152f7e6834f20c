// Fuzz target for korrin-check's FLAC analyser: the input fed directly to
// the mapping packet and frame header readers and to both frame checksums,
// then scanned as a file with FLAC's codec table, so that the analyser meets
// every stream the input holds, and scanned again with the frames decoded
// by libFLAC (korrin-check's --decode). A frame header read in full must lie
// within the input and hold values the format defines; the analyser's
// findings must be rows of the extended table, placed inside the input, on
// a page's "OggS" when they are about a page; each FLAC end record has
// named fields within its limit; the scan's own findings are held to the
// rules of the scan fuzzer. Any breach aborts, so the fuzzer reports it as
// a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include "decode/decode_figures.h"
#include "extended_findings.h"
#include "flac/flac_analyser.h"
#include "flac/flac_format.h"
#include "memory_input.h"
#include "report/sink.h"
#include "rules/extended_codes.h"
#include "scan/scan_file.h"
#include "support/finding_checks.h"

namespace {

using korrin::fuzzing::check_finding;
using korrin::fuzzing::checked_input;

void check_stream_end(korrin::report_sink*, const korrin::stream_report& stream) {
  if (stream.type == nullptr) std::abort();
  if (std::string_view(stream.type) != "flac") return;
  if (stream.field_count < 0 || stream.field_count > 40 + korrin::decode_figure_field_count)
    std::abort();
  for (int32_t i = 0; i < stream.field_count; ++i) {
    if (stream.fields[i].name == nullptr) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int32_t n = size > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int32_t>(size);
  korrin::flac_mapping mapping;
  if (korrin::parse_flac_mapping(data, n, &mapping) == 1) {
    const korrin::flac_streaminfo& info = mapping.streaminfo;
    if (info.channels < 1 || info.channels > 8 || info.bits_per_sample < 1 ||
        info.bits_per_sample > 32 || info.total_samples < 0 || info.total_samples >= (1LL << 36))
      std::abort();
  }
  korrin::flac_frame_header header;
  if (korrin::parse_flac_frame_header(data, n, &header) == korrin::flac_frame_whole) {
    if (header.size < 6 || header.size > 16 || header.size > n) std::abort();
    if (header.block_size < 1 || header.block_size > 65536) std::abort();
    if (header.channels < 1 || header.channels > 8 || header.number < 0 ||
        header.number >= (1LL << 36))
      std::abort();
    // A header's CRC-8 computed over itself and its stored value is 0.
    const bool matches = korrin::flac_crc8(data, header.size - 1) == header.crc8;
    if (matches != (korrin::flac_crc8(data, header.size) == 0)) std::abort();
  }
  // A frame that ends with its own CRC-16 checks to 0 over all its bytes.
  if (n >= 2) {
    const uint16_t crc = korrin::flac_crc16(data, n - 2);
    const bool matches = (data[n - 2] << 8 | data[n - 1]) == crc;
    if (matches != (korrin::flac_crc16(data, n) == 0)) std::abort();
  }

  std::unique_ptr<unsigned char[]> copy;
  std::FILE* file = korrin::fuzzing::open_input_copy(data, size, &copy);
  if (file == nullptr) return 0;
  checked_input input{data, size};
  korrin::report_sink sink;
  sink.on_finding = check_finding;
  sink.end_stream = check_stream_end;
  sink.context = &input;
  sink.codecs = &korrin::flac_codecs();
  korrin::scan_stream(file, "fuzz-input", &sink);
  // Again with the frames decoded by libFLAC, as korrin-check --decode
  // has them, every limit set so that the figures' warnings are reached.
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
