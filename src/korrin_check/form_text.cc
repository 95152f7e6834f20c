// korrin's own text report, as korrin writes it: korrin's text sink writing
// into memory of the input's own, which is moved into the input's output at
// the end of the file, and on the way once it has grown large. The extended
// checks do not run: the form is korrin's report and nothing more.
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>

#include "korrin_check/code_pages.h"
#include "korrin_check/codes.h"
#include "korrin_check/form.h"
#include "korrin_check/input.h"
#include "korrin_check/options.h"
#include "report/sink.h"

namespace korrin {
namespace {

// What korrin's text sink writes goes into written through a stream of the
// C library's that holds no buffer of its own, so each message arrives in
// one write and is kept whole, or not at all when memory runs out for it
// (noted in write_failed). The stream is never told of a failure: the C
// library's path for a write that failed is not safe to take when memory is
// short, nor is a memory stream's, which also keeps part of a write it had
// no room for.
struct text_input {
  std::FILE* memory = nullptr;  // from begin_file to end_file
  std::string written;
  int32_t write_failed = 0;
  text_sink_state text;
  report_sink inner;  // korrin's text sink over text; empty before begin_file

  text_input() = default;
  text_input(const text_input&) = delete;
  text_input& operator=(const text_input&) = delete;
  ~text_input() {
    if (memory != nullptr) std::fclose(memory);  // a scan that never ended its file
  }
};

text_input* state_of(form_input* input) { return form_state_of<text_input>(&input->state); }

ssize_t write_written(void* cookie, const char* bytes, size_t size) {
  text_input* state = static_cast<text_input*>(cookie);
  try {
    state->written.append(bytes, size);
  } catch (const std::bad_alloc&) {
    state->write_failed = 1;
  }
  return static_cast<ssize_t>(size);
}

// Moves what the text sink has written into the input's output.
void take_text(form_input* input, text_input* state) {
  std::string taken;
  taken.swap(state->written);
  input->result->output.append(taken);
}

void text_begin_file(form_input* input, const char* name, int32_t opened) {
  text_input* state = state_of(input);
  state->memory =
      fopencookie(state, "w", cookie_io_functions_t{nullptr, write_written, nullptr, nullptr});
  if (state->memory != nullptr) std::setvbuf(state->memory, nullptr, _IONBF, 0);
  state->text.out = state->memory;
  if (state->memory == nullptr) state->text.write_error = ENOMEM;
  state->text.info_enabled = input->settings->threshold <= severity_info;
  state->text.warnings_enabled = input->settings->threshold <= severity_warning;
  // On a terminal, korrin's report is escaped as korrin escapes it.
  state->text.escape_controls = input->settings->output_terminal;
  state->inner = text_sink(&state->text);
  report_begin_file(&state->inner, name, opened);
}

void text_on_finding(form_input* input, const finding& found) {
  report_sink* inner = &state_of(input)->inner;
  if (inner->on_finding != nullptr) inner->on_finding(inner, found);
}

void text_end_stream(form_input* input, const stream_report& stream) {
  report_end_stream(&state_of(input)->inner, stream);
}

void text_end_file(form_input* input, const file_report& file) {
  text_input* state = state_of(input);
  report_sink* inner = &state->inner;
  if (inner->end_file != nullptr) inner->end_file(inner, file);
  if (state->memory != nullptr) {
    std::fclose(state->memory);
    state->memory = nullptr;
  }
  // A message korrin's text sink could not write whole (its text was cut
  // short, or memory ran out for it) leaves the report incomplete, as
  // memory that ran out does.
  if (state->text.write_error != 0 || state->write_failed) input->result->out_of_memory = 1;
  take_text(input, state);
}

void text_hand_on(form_input* input) {
  text_input* state = state_of(input);
  if (state->written.size() < early_output_size) return;
  take_text(input, state);
}

// The code list as a table, one code a line.
void text_write_codes(std::FILE* out) {
  int width = 0;
  for (const code_info* c : all_codes)
    width = std::max(width, static_cast<int>(std::string(c->name).size()));
  for (const code_info* c : all_codes) {
    // An extended code names the rule it holds a file to after its meaning.
    // The fourth column says whether korrin-fix repairs the code's findings.
    const code_page* page = find_code_page(c->name);
    const char* repair = page != nullptr ? repair_word(page->repair) : repair_word(repair_no);
    std::fprintf(out, "%-*s  %-7s  %-8s  %-10s  %s%s%s%s\n", width, c->name,
                 severity_word(c->severity), origin_word(c->origin), repair, c->meaning,
                 c->reference != nullptr ? " (" : "", c->reference != nullptr ? c->reference : "",
                 c->reference != nullptr ? ")" : "");
  }
}

}  // namespace

extern const output_form text_form = {
    .name = "text",
    .default_threshold = severity_info,
    .extended_checks = 0,
    .holes_only_with_pages = 0,
    .begin_file = text_begin_file,
    .on_finding = text_on_finding,
    .end_stream = text_end_stream,
    .end_file = text_end_file,
    .hand_on = text_hand_on,
    .write_codes = text_write_codes,
};

}  // namespace korrin
