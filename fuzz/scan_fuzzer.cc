// Fuzz target: the whole per-file scan, run over the input bytes as if they
// were a file, through a sink that checks every finding instead of printing
// it: its code is in the code table with the severity it was given, its
// place lies inside the input, and a finding about a page stands on the
// page's "OggS". Any breach aborts, so the fuzzer reports it as a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "report/codes.h"
#include "report/sink.h"
#include "scan/scan_file.h"

namespace {

struct checked_input {
  const unsigned char* data = nullptr;
  size_t size = 0;
};

void check_finding(korrin::report_sink* sink, const korrin::finding& found) {
  const checked_input* input = static_cast<const checked_input*>(sink->context);
  const korrin::code_info* code = korrin::find_report_code(found.code != nullptr ? found.code : "");
  if (code == nullptr || code->severity != found.severity) std::abort();
  if (found.text.size <= 0 || found.text.at[found.text.size - 1] != '\n') std::abort();
  if (found.offset < -1 || found.offset > static_cast<int64_t>(input->size)) std::abort();
  if (found.offset >= 0 && found.length > 0 &&
      found.length > static_cast<int64_t>(input->size) - found.offset)
    std::abort();
  if (found.has_page) {
    if (found.offset < 0 || found.length < 27) std::abort();
    if (std::memcmp(input->data + found.offset, "OggS", 4) != 0) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // fmemopen wants a writable buffer (and a non-null one even for an empty
  // input), so the scan reads a copy of exactly the input's size.
  std::unique_ptr<unsigned char[]> copy(new unsigned char[size > 0 ? size : 1]);
  if (size > 0) std::memcpy(copy.get(), data, size);
  std::FILE* file = fmemopen(copy.get(), size, "rb");
  if (file == nullptr) return 0;

  checked_input input{data, size};
  korrin::report_sink sink;
  sink.on_finding = check_finding;
  sink.context = &input;
  korrin::scan_stream(file, "fuzz-input", &sink);
  std::fclose(file);
  return 0;
}
