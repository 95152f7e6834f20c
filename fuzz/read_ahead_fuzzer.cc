// Fuzz target: the input put in a file in memory (memfd) and scanned twice,
// read in turn and read ahead on one to three reader threads in blocks of
// one or two chunks, so that the input spans many blocks. Both reports,
// korrin's text with every message shown, must be the same byte for byte;
// and so must two more with korrin-check's FLAC analyser bound, the second
// read ahead with the readers taking every packet piece's CRC-16 from the
// first block on, which the analyser then checks frames by. A difference
// aborts, so the fuzzer reports it as a crash.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "flac/flac_analyser.h"
#include "flac/flac_crc16.h"
#include "report/sink.h"
#include "scan/scan_file.h"

namespace {

// The text report of one scan, which scan runs with the sink it is given.
template <typename Scan>
std::string report_of(const Scan& scan, const korrin::stream_codecs* codecs = nullptr) {
  char* at = nullptr;
  size_t size = 0;
  std::FILE* out = open_memstream(&at, &size);
  if (out == nullptr) std::abort();
  korrin::text_sink_state state;
  state.out = out;
  korrin::report_sink sink = korrin::text_sink(&state);
  sink.codecs = codecs;
  scan(&sink);
  std::fclose(out);
  std::string text(at, size);
  std::free(at);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int fd = memfd_create("korrin-fuzz", MFD_CLOEXEC);
  if (fd < 0) return 0;
  for (size_t written = 0; written < size;) {
    const ssize_t n = write(fd, data + written, size - written);
    if (n <= 0) {
      close(fd);
      return 0;
    }
    written += static_cast<size_t>(n);
  }
  if (lseek(fd, 0, SEEK_SET) != 0) std::abort();
  const std::string in_turn =
      report_of([&](korrin::report_sink* sink) { korrin::scan_descriptor(fd, "input", sink); });
  if (lseek(fd, 0, SEEK_SET) != 0) std::abort();
  korrin::scan_options options;
  options.read_ahead_threads = 1 + static_cast<int32_t>(size % 3);
  options.read_ahead_min_size = 0;
  options.read_ahead_block_chunks = 1 + static_cast<int32_t>(size / 7 % 2);
  const std::string ahead = report_of(
      [&](korrin::report_sink* sink) { korrin::scan_descriptor(fd, "input", sink, options); });
  if (ahead != in_turn) {
    std::fprintf(stderr, "read ahead on %d threads in blocks of %d chunks, the report differs\n",
                 options.read_ahead_threads, options.read_ahead_block_chunks);
    std::abort();
  }
  if (lseek(fd, 0, SEEK_SET) != 0) std::abort();
  const korrin::stream_codecs* flac = &korrin::flac_codecs();
  const std::string flac_in_turn = report_of(
      [&](korrin::report_sink* sink) { korrin::scan_descriptor(fd, "input", sink); }, flac);
  if (lseek(fd, 0, SEEK_SET) != 0) std::abort();
  options.piece_folds = &korrin::flac_crc16_folds;
  options.piece_folds_at_once = 1;
  const std::string flac_ahead = report_of(
      [&](korrin::report_sink* sink) { korrin::scan_descriptor(fd, "input", sink, options); },
      flac);
  close(fd);
  if (flac_ahead != flac_in_turn) {
    std::fprintf(stderr,
                 "FLAC's CRC-16s folded by %d readers in blocks of %d chunks: the report "
                 "differs\n",
                 options.read_ahead_threads, options.read_ahead_block_chunks);
    std::abort();
  }
  return 0;
}
