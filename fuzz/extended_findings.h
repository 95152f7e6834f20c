// The finding callback of the fuzz targets that scan through korrin-check's
// extended stage: an extended finding is held to the extended table (its
// own row), one end-terminated line of text, a place inside the input and a
// page's "OggS" when it is about a page; a finding of the scan is held to
// the scan's rules (support/finding_checks.h). Any breach aborts, so the
// fuzzer reports it as a crash.
#ifndef KORRIN_FUZZ_EXTENDED_FINDINGS_H_
#define KORRIN_FUZZ_EXTENDED_FINDINGS_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "report/sink.h"
#include "rules/extended_codes.h"
#include "support/finding_checks.h"

namespace korrin::fuzzing {

// The input as the sink's context sees it.
struct checked_input {
  const unsigned char* data = nullptr;
  size_t size = 0;
};

inline void check_finding(report_sink* sink, const finding& found) {
  const checked_input* input = static_cast<const checked_input*>(sink->context);
  const code_info* code = found.code;
  if (code != nullptr && code->origin == origin_extended) {
    if (code->row < 0 || code->row >= extended_code_count || &extended_codes[code->row] != code)
      std::abort();
    if (found.text.size <= 0 || found.text.at[found.text.size - 1] != '\n') std::abort();
    const int64_t end = static_cast<int64_t>(input->size);
    if (found.offset < 0 || found.offset > end || found.length > end - found.offset) std::abort();
    if (found.has_page && std::memcmp(input->data + found.offset, "OggS", 4) != 0) std::abort();
    return;
  }
  if (const char* fault = testing::finding_fault(found, input->data, input->size)) {
    std::fprintf(stderr, "finding %s at %lld: %s\n", code != nullptr ? code->name : "(none)",
                 static_cast<long long>(found.offset), fault);
    std::abort();
  }
}

}  // namespace korrin::fuzzing

#endif  // KORRIN_FUZZ_EXTENDED_FINDINGS_H_
