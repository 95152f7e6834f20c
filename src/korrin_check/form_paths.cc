#include "korrin_check/form_paths.h"

#include <cstdio>
#include <string>
#include <string_view>

#include "base/hex_digits.h"
#include "korrin_check/input.h"
#include "korrin_check/options.h"

namespace korrin {
namespace {

// An input's part is one record: its path and its end, or, for a path that
// may not be listed, a NUL, the path and a NUL, which write_part turns
// into the line on standard error. No path holds a NUL, so neither record
// can be taken for the other.
struct paths_input {
  int32_t listed = 0;  // a finding reached the form
};

void paths_on_finding(form_input* input, const finding&) {
  form_state_of<paths_input>(&input->state)->listed = 1;
}

void paths_end_file(form_input* input, const file_report&) {
  if (!form_state_of<paths_input>(&input->state)->listed) return;
  const std::string_view path = input->path != nullptr ? input->path : "";
  std::string& out = input->result->output;
  if (input->settings->null_separated) {
    out.append(path);
    out.push_back('\0');
  } else if (path.find('\n') == std::string_view::npos) {
    out.append(path);
    out.push_back('\n');
  } else {
    out.push_back('\0');
    out.append(path);
    out.push_back('\0');
  }
}

void paths_write_part(form_run* run, std::string_view part) {
  if (run->settings->null_separated || part.empty() || part.front() != '\0') {
    std::fwrite(part.data(), 1, part.size(), run->out);
    return;
  }
  std::string shown;
  for (const char c : part.substr(1, part.size() - 2)) {
    const unsigned char b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      const char escaped[4] = {'\\', 'x', upper_hex_digit(b >> 4), upper_hex_digit(b)};
      shown.append(escaped, sizeof escaped);
    } else {
      shown.push_back(c);
    }
  }
  std::fflush(run->out);  // the line keeps its place among the paths on a terminal
  std::fprintf(stderr, "%s: not listed, as its name holds a line end (-0 lists it): %s\n",
               check_program_name, shown.c_str());
}

}  // namespace

extern const output_form files_with_findings_form = {
    .name = "paths",
    .write_part = paths_write_part,
    .on_finding = paths_on_finding,
    .end_file = paths_end_file,
};

}  // namespace korrin
