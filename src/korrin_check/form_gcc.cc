// The form compilers use, which editors and CI annotators read: one line a
// finding, "PATH:OFFSET: warning: MESSAGE [CODE]" ("note" for info). The
// message loses its "WARNING: " or "ERROR: " lead-in (the severity word
// says it) and its final line end; a line end inside it becomes a blank,
// and every byte that a reader may take as a line end or a terminal as a
// command is written \xHH: the other C0 controls, DEL, the C1 controls
// in UTF-8 (NEL C2 85, CSI C2 9B) and a byte 0x80 to 0x9F outside
// well-formed UTF-8, and the separators U+2028 and U+2029 (E2 80 A8 and
// E2 80 A9), at which some readers split lines. So each finding stays one
// line, wherever it is written. The path is escaped the same way (a line
// end too), and its colons as \x3A and a backslash before an "x" as \x5C:
// the first colon of a line is always the one after the path, so a file
// named "a:1: error: x.opus" cannot pass for a finding of another file, and
// every \xHH of a path stands for the byte HH.
// A message cut short (memory ran out while it was formatted) ends in
// " [truncated]".
#include <string_view>

#include "base/hex_digits.h"
#include "base/utf8.h"
#include "korrin_check/form.h"
#include "korrin_check/input.h"

namespace korrin {
namespace {

void append_escaped(std::string* out, const unsigned char* at, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    const char escaped[4] = {'\\', 'x', upper_hex_digit(at[i] >> 4), upper_hex_digit(at[i])};
    out->append(escaped, sizeof escaped);
  }
}

// One step over a text: the bytes it covers (a well-formed UTF-8 character,
// or one byte) and whether they are written \xHH.
struct one_line_step {
  int64_t size = 1;
  int32_t escape = 0;
};

one_line_step step_at(text_span text, int64_t at, int32_t is_path) {
  const unsigned char b = text.at[at];
  if (b == '\n') return {1, is_path};
  if (b < 0x20 || b == 0x7F) return {1, 1};
  if (is_path && (b == ':' || (b == '\\' && at + 1 < text.size && text.at[at + 1] == 'x'))) {
    return {1, 1};
  }
  if (b < 0x80) return {1, 0};
  const utf8_sequence sequence = utf8_sequence_at(text.at + at, text.size - at);
  if (sequence.fault != utf8_well_formed) return {1, b <= 0x9F ? 1 : 0};
  const unsigned char second = text.at[at + 1];
  const int32_t c1 = b == 0xC2 && second <= 0x9F;
  const int32_t separator =
      b == 0xE2 && second == 0x80 && (text.at[at + 2] == 0xA8 || text.at[at + 2] == 0xA9);
  return {sequence.size, c1 || separator};
}

// text on one line, as the header says; is_path: with a path's escapes.
void append_one_line(std::string* out, text_span text, int32_t is_path) {
  int64_t run_start = 0;  // the first byte not yet written
  for (int64_t at = 0; at < text.size;) {
    const one_line_step step = step_at(text, at, is_path);
    const int32_t blank = !is_path && text.at[at] == '\n';
    if (!step.escape && !blank) {
      at += step.size;
      continue;
    }
    out->append(reinterpret_cast<const char*>(text.at + run_start),
                static_cast<size_t>(at - run_start));
    if (blank) {
      out->push_back(' ');
    } else {
      append_escaped(out, text.at + at, step.size);
    }
    at += step.size;
    run_start = at;
  }
  out->append(reinterpret_cast<const char*>(text.at + run_start),
              static_cast<size_t>(text.size - run_start));
}

// The message without leading blanks, its lead-in and its final line end.
text_span bare_message(text_span text) {
  while (text.size > 0 && (text.at[0] == '\t' || text.at[0] == ' ')) {
    ++text.at;
    --text.size;
  }
  const std::string_view view(reinterpret_cast<const char*>(text.at),
                              static_cast<size_t>(text.size));
  for (std::string_view lead : {std::string_view("WARNING: "), std::string_view("ERROR: ")}) {
    if (view.substr(0, lead.size()) == lead) {
      text.at += lead.size();
      text.size -= static_cast<int64_t>(lead.size());
      break;
    }
  }
  if (text.size > 0 && text.at[text.size - 1] == '\n') --text.size;
  return text;
}

void gcc_on_finding(form_input* input, const finding& found) {
  std::string& out = input->result->output;
  const char* path = input->path != nullptr ? input->path : "";
  append_one_line(&out,
                  text_span{reinterpret_cast<const unsigned char*>(path),
                            static_cast<int64_t>(std::string_view(path).size())},
                  1);
  if (found.offset >= 0) {
    out.push_back(':');
    out.append(std::to_string(found.offset));
  }
  // The compilers' word for info is "note".
  out.append(": ");
  out.append(found.code->severity == severity_info ? "note" : severity_word(found.code->severity));
  out.append(": ");
  append_one_line(&out, bare_message(found.text), 0);
  // A text that could not be formatted whole holds only its start.
  if (found.text_cut) out.append(" [truncated]");
  out.append(" [");
  out.append(found.code->name);
  out.append("]\n");
}

}  // namespace

extern const output_form gcc_form = {
    .name = "gcc",
    .people_messages = 1,
    .on_finding = gcc_on_finding,
};

}  // namespace korrin
