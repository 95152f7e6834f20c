// korrin-check's output forms. A form is one file, form_NAME.cc, that fills
// one output_form table, registered by one line of form_list.def. A run
// writes its inputs' parts in the order of the inputs, between the form's
// begin_run and end_run; each input's part is made on its own (often on a
// worker thread, while earlier inputs are still being scanned) from the
// records that the filter lets out.
#ifndef KORRIN_KORRIN_CHECK_FORM_H_
#define KORRIN_KORRIN_CHECK_FORM_H_

#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "report/finding.h"
#include "report/page_report.h"

namespace korrin {

struct check_settings;
struct check_result;
struct output_form;

// Whether a form is told of each page and hole (output_form's page_records).
inline constexpr int32_t page_records_never = 0;
inline constexpr int32_t page_records_asked = 1;   // with --pages
inline constexpr int32_t page_records_always = 2;  // the form draws them

// A form's own state for a run or for one input, made by the form when it
// first needs it (form_state_of) and freed with the run or the input.
struct form_state_deleter {
  void (*free)(void* state) = nullptr;
  void operator()(void* state) const { free(state); }
};
using form_state = std::unique_ptr<void, form_state_deleter>;

// The form's T in state, value-initialised on first use.
template <typename T>
T* form_state_of(form_state* state) {
  if (*state == nullptr) {
    *state = form_state(new T{}, form_state_deleter{[](void* p) { delete static_cast<T*>(p); }});
  }
  return static_cast<T*>(state->get());
}

// One input as a form sees it. What the form writes for the input goes to
// the end of result->output, at record boundaries (see hand_on).
struct form_input {
  const check_settings* settings = nullptr;
  check_result* result = nullptr;
  const char* path = nullptr;  // as given; "-" for standard input
  int64_t size = -1;           // of a regular file, from the file system; -1 otherwise
  // The open regular file being scanned, for a form that reads it (its
  // content digest); -1 for standard input, a pipe, a FIFO, a file not
  // opened, and scans that open files themselves. Valid until end_file.
  int descriptor = -1;
  // The SHA-256 of the file's bytes, once content_sha256_of has read them.
  std::string content_sha256;
  int32_t content_digest_tried = 0;
  form_state state;  // the form's own
};

// The SHA-256 of the input's bytes, 64 hex digits, read from its descriptor
// at the first call (the scan reads it with pread, so its place is kept)
// and kept for the later ones; empty when the input has no descriptor or
// the read failed. A form calls it only when it needs it, so that inputs
// with nothing to show are not read twice.
const std::string& content_sha256_of(form_input* input);

// A run as a form sees it: the inputs' parts go to out in their order.
struct form_run {
  const output_form* form = nullptr;
  const check_settings* settings = nullptr;
  std::FILE* out = nullptr;
  form_state state;  // the form's own
  // The reason (errno) the first write to out failed, or 0: noted right
  // after the write, while errno still holds it.
  int32_t write_error = 0;
  // Memory ran out for the run's opening: nothing of the run is written,
  // and the run ends as one that memory ran out for.
  int32_t out_of_memory = 0;
};

// One output form. Every function may be null: the form has nothing to do
// at that point. The input functions are called in the order of a report
// sink's (begin_file once; findings and stream ends as the scan meets them;
// end_file once), with the records the selection and the threshold let out.
struct output_form {
  const char* name = nullptr;  // the value of -f
  // The severity threshold when -S is not given.
  int32_t default_threshold = severity_warning;
  // 1: the extended checks run, their findings and fields are written; 0:
  // the scan's own findings only.
  int32_t extended_checks = 1;
  // 1: an input in which no page is found shows its "no Ogg data" error
  // without the holes before it (hole_hold.h); 0: every hole, as the scan
  // reports it.
  int32_t holes_only_with_pages = 1;
  // 1: the form writes the streams' end records (with their comments as
  // shown); 0: it writes none, so the scan keeps of a stream's comments only
  // what the extended checks read, and nothing when they do not run.
  int32_t stream_records = 0;
  // 1: a form read by people, whose findings are shown with the message
  // people_text makes for them where it makes one (people_text.h); 0: with
  // korrin's text as it stands, for scripts that compare it.
  int32_t people_messages = 0;
  // When on_page is called: never, with --pages (which is bad usage for a
  // form that does not take it), or always.
  int32_t page_records = page_records_never;
  // Before the first input's part, after the last: the frame of the run.
  void (*begin_run)(form_run* run) = nullptr;
  void (*end_run)(form_run* run, int32_t status) = nullptr;
  // Writes one input's part, or a piece of it handed on early, to run->out;
  // the pieces of the run come in order, on one thread at a time. Null: the
  // bytes are written as they stand.
  void (*write_part)(form_run* run, std::string_view part) = nullptr;

  void (*begin_file)(form_input* input, const char* name, int32_t opened) = nullptr;
  void (*on_finding)(form_input* input, const finding& found) = nullptr;
  void (*end_stream)(form_input* input, const stream_report& stream) = nullptr;
  // Each page and hole, in file order among the findings (page_records).
  void (*on_page)(form_input* input, const page_report& page) = nullptr;
  // file.fields are the file's end fields beyond its verdict and counts
  // (the extended checks' chained links).
  void (*end_file)(form_input* input, const file_report& file) = nullptr;
  // After each record let out: a form that holds bytes of its own (not yet
  // in result->output) moves them there once they reach early_output_size,
  // so that they can be handed on while the scan goes on.
  void (*hand_on)(form_input* input) = nullptr;

  // --list-codes with -f NAME: every code. Null: the form cannot list them
  // (-f NAME with --list-codes is bad usage). Without -f, text's is used.
  void (*write_codes)(std::FILE* out) = nullptr;
};

using form_list = std::span<const output_form* const>;

// The forms of form_list.def, in its order (that of -f's help); the first
// is the default.
form_list every_form();
const output_form* default_form();

// The form of forms called name, or null.
const output_form* find_form(form_list forms, std::string_view name);

// The names of forms for -f's help and messages: "jsonl, gcc, ... or
// text", and with default_marked "jsonl (default), gcc, ... or text".
std::string form_choices(form_list forms, int32_t default_marked);

// The run's frame and parts through run->form: begin sets up *run (whatever
// it held is released) and writes the opening; end writes the closing and
// releases the form's state. Where memory runs out for the opening (it is
// not written), run->out_of_memory is set and the parts and the closing are
// not written either, so the output is never a frame cut open.
void form_begin_run(form_run* run, const check_settings& settings, std::FILE* out);
void form_write_part(form_run* run, std::string_view part);
void form_end_run(form_run* run, int32_t status);

}  // namespace korrin

#endif  // KORRIN_KORRIN_CHECK_FORM_H_
