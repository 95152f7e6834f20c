// Fuzz target: the whole per-file scan, run over the input bytes as if they
// were a file. The report goes to /dev/null; only crashes, sanitizer reports,
// leaks and hangs count.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "cli/report.h"
#include "scan/scan_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool output_discarded = [] {
    // The channels print with vfprintf; a fully buffered /dev/null keeps
    // formatting the only cost of a message.
    if (std::freopen("/dev/null", "w", stdout) != nullptr) {
      std::setvbuf(stdout, nullptr, _IOFBF, 1 << 16);
    }
    return true;
  }();
  (void)output_discarded;

  // fmemopen wants a writable buffer (and a non-null one even for an empty
  // input), so the scan reads a copy of exactly the input's size.
  std::unique_ptr<unsigned char[]> copy(new unsigned char[size > 0 ? size : 1]);
  if (size > 0) std::memcpy(copy.get(), data, size);
  std::FILE* file = fmemopen(copy.get(), size, "rb");
  if (file == nullptr) return 0;

  korrin::file_flawed = 0;
  korrin::scan_stream(file, "fuzz-input");
  std::fclose(file);
  return 0;
}
