// korrin's own text report, as korrin writes it: korrin's text sink writing
// into memory of the input's own, which is moved into the input's output at
// the end of the file, and on the way once it has grown large. The extended
// checks do not run: the form is korrin's report and nothing more.
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "korrin_check/codes.h"
#include "korrin_check/form.h"
#include "korrin_check/input.h"
#include "korrin_check/options.h"
#include "report/sink.h"

namespace korrin {
namespace {

struct text_input {
  std::FILE* memory = nullptr;  // from begin_file to end_file
  char* memory_at = nullptr;
  size_t memory_size = 0;
  text_sink_state text;
  report_sink inner;  // korrin's text sink over text; empty before begin_file

  text_input() = default;
  text_input(const text_input&) = delete;
  text_input& operator=(const text_input&) = delete;
  ~text_input() {
    if (memory != nullptr) {  // a scan that never ended its file
      std::fclose(memory);
      std::free(memory_at);
    }
  }
};

text_input* state_of(form_input* input) { return form_state_of<text_input>(&input->state); }

// Moves what the text sink has written into the input's output.
void take_text(form_input* input, text_input* state) {
  if (state->memory == nullptr) return;
  std::fclose(state->memory);
  state->memory = nullptr;
  input->result->output.append(state->memory_at, state->memory_size);
  std::free(state->memory_at);
  state->memory_at = nullptr;
  state->memory_size = 0;
}

void text_begin_file(form_input* input, const char* name, int32_t opened) {
  text_input* state = state_of(input);
  state->memory = open_memstream(&state->memory_at, &state->memory_size);
  state->text.out = state->memory;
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
  take_text(input, state);
}

void text_hand_on(form_input* input) {
  text_input* state = state_of(input);
  if (state->memory == nullptr || ftello(state->memory) < off_t{early_output_size}) return;
  take_text(input, state);
  // The text sink goes on writing into a fresh block; a failure to get one
  // is that sink's write error, as for any other output.
  state->memory = open_memstream(&state->memory_at, &state->memory_size);
  state->text.out = state->memory;
  if (state->memory == nullptr && state->text.write_error == 0) state->text.write_error = ENOMEM;
}

// The code list as a table, one code a line.
void text_write_codes(std::FILE* out) {
  int width = 0;
  for (const code_info* c : all_codes)
    width = std::max(width, static_cast<int>(std::string(c->name).size()));
  for (const code_info* c : all_codes) {
    // An extended code names the rule it holds a file to after its meaning.
    std::fprintf(out, "%-*s  %-7s  %-8s  %s%s%s%s\n", width, c->name, severity_word(c->severity),
                 origin_word(c->origin), c->meaning, c->reference != nullptr ? " (" : "",
                 c->reference != nullptr ? c->reference : "", c->reference != nullptr ? ")" : "");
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
