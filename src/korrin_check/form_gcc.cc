// The form compilers use, which editors and CI annotators read: one line a
// finding, "PATH:OFFSET: warning: MESSAGE [CODE]" ("note" for info). The
// message loses its "WARNING: " or "ERROR: " lead-in (the severity word
// says it) and its final line end; a line end inside it becomes a blank and
// any other control byte \xHH, so each finding stays one line. A message cut
// short (memory ran out while it was formatted) ends in " [truncated]".
#include <string_view>

#include "base/hex_digits.h"
#include "korrin_check/form.h"
#include "korrin_check/input.h"

namespace korrin {
namespace {

void append_one_line(std::string* out, text_span text) {
  for (int64_t i = 0; i < text.size; ++i) {
    const unsigned char b = text.at[i];
    if (b == '\n') {
      out->push_back(' ');
    } else if (b < 0x20 || b == 0x7F) {
      const char escaped[4] = {'\\', 'x', upper_hex_digit(b >> 4), upper_hex_digit(b)};
      out->append(escaped, sizeof escaped);
    } else {
      out->push_back(static_cast<char>(b));
    }
  }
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
  append_one_line(&out, text_span{reinterpret_cast<const unsigned char*>(path),
                                  static_cast<int64_t>(std::string_view(path).size())});
  if (found.offset >= 0) {
    out.push_back(':');
    out.append(std::to_string(found.offset));
  }
  // The compilers' word for info is "note".
  out.append(": ");
  out.append(found.code->severity == severity_info ? "note" : severity_word(found.code->severity));
  out.append(": ");
  append_one_line(&out, bare_message(found.text));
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
