// Fuzz target: the whole per-file scan, run over the input bytes as if they
// were a file, through a sink that checks every finding instead of printing
// it: its code is an entry of korrin's code table, its place lies inside
// the input, and a finding about a page stands on the page's "OggS". Each
// stream's end record must be its Opus facts written out (and a stream of
// another type carry none), and goes through korrin-check's extended checks,
// whose findings are held to the same rules against their own table. Any
// breach aborts, so the fuzzer reports it as a crash.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

#include "memory_input.h"
#include "report/opus_facts.h"
#include "report/sink.h"
#include "rules/chain_tracker.h"
#include "rules/extended_codes.h"
#include "rules/stream_additions.h"
#include "rules/stream_checks.h"
#include "scan/scan_file.h"
#include "support/finding_checks.h"

namespace {

struct checked_input {
  const unsigned char* data = nullptr;
  size_t size = 0;
  korrin::chain_tracker chain;
};

void check_finding(korrin::report_sink* sink, const korrin::finding& found) {
  checked_input* input = static_cast<checked_input*>(sink->context);
  if (found.code == &korrin::code_entry(korrin::report_code::stream_start)) {
    if (korrin::chain_stream_begins(&input->chain, found.stream_number) < 0) std::abort();
  }
  if (const char* fault = korrin::testing::finding_fault(found, input->data, input->size)) {
    std::fprintf(stderr, "finding %s at %lld: %s\n",
                 found.code != nullptr ? found.code->name : "(none)",
                 static_cast<long long>(found.offset), fault);
    std::abort();
  }
}

// The sink the extended checks report to.
void check_extended_finding(korrin::report_sink* sink, const korrin::finding& f) {
  const checked_input* input = static_cast<const checked_input*>(sink->context);
  // The entry is the extended table's own row.
  const korrin::code_info* code = f.code;
  if (code == nullptr || code->origin != korrin::origin_extended || code->row < 0 ||
      code->row >= korrin::extended_code_count || &korrin::extended_codes[code->row] != code)
    std::abort();
  if (f.text.size <= 0 || f.text.at[f.text.size - 1] != '\n' || f.text_cut) std::abort();
  if (f.offset < -1 || f.offset > static_cast<int64_t>(input->size)) std::abort();
}

void check_stream_end(korrin::report_sink* sink, const korrin::stream_report& stream) {
  checked_input* input = static_cast<checked_input*>(sink->context);
  const bool is_opus = stream.type != nullptr && std::string_view(stream.type) == "opus";
  if (is_opus != (stream.opus != nullptr)) std::abort();
  if (stream.opus != nullptr) {
    korrin::report_value fields[korrin::opus_end_field_limit];
    const int32_t count = korrin::opus_end_fields(*stream.opus, fields);
    if (count != stream.field_count) std::abort();
    for (int32_t i = 0; i < count; ++i) {
      if (fields[i].name != stream.fields[i].name || fields[i].kind != stream.fields[i].kind)
        std::abort();
    }
  } else if (stream.field_count != 0) {
    std::abort();
  }
  korrin::report_sink extended;
  extended.on_finding = check_extended_finding;
  extended.context = input;
  for (int32_t full = 0; full <= 1; ++full) {
    korrin::extended_options options;
    options.full_comments = full;
    korrin::stream_additions added;
    const int32_t checked = korrin::check_stream_report(stream, options, &extended, &added);
    if (checked < 0) std::abort();
    if (checked == 1 && stream.opus->has_comments &&
        static_cast<int64_t>(added.comments.size()) != stream.opus->comment_count)
      std::abort();
  }
  if (korrin::chain_stream_report_ends(&input->chain, stream) < 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::unique_ptr<unsigned char[]> copy;
  std::FILE* file = korrin::fuzzing::open_input_copy(data, size, &copy);
  if (file == nullptr) return 0;

  checked_input input;
  input.data = data;
  input.size = size;
  korrin::report_sink sink;
  sink.on_finding = check_finding;
  sink.end_stream = check_stream_end;
  sink.context = &input;
  korrin::scan_stream(file, "fuzz-input", &sink);
  std::fclose(file);
  korrin::report_value fields[korrin::chain_field_count];
  if (korrin::chain_fields(input.chain, fields) != korrin::chain_field_count) std::abort();
  return 0;
}
