// GitLab's Code Quality report: one JSON array for the run, an object a
// finding with the members GitLab requires (description, check_name,
// fingerprint, severity, location.path and location.lines.begin), one
// object a line. A media file has no lines: every finding is on line 1,
// and its byte offset ends the description. The severities are GitLab's:
// info for info, minor for a warning (a breach of a rule that players
// usually survive), critical for an error (the file cannot be read as it
// should).
//
// The fingerprint, by which GitLab tells a finding of one pipeline from the
// same finding of another, is the SHA-256 of the path, the code, the offset
// and the finding's number among the findings of its code at that offset in
// the input (0 for the first): it stays while those do, and two findings of
// one input never share it. A renamed file's findings are new ones.
#include <cstdio>
#include <string>
#include <string_view>

#include "korrin_check/codes.h"
#include "korrin_check/form.h"
#include "korrin_check/input.h"
#include "korrin_check/json.h"
#include "korrin_check/json_writer.h"
#include "korrin_check/message_parts.h"
#include "rules/sha256.h"

namespace korrin {
namespace {

// Each object is written as a later item of the array, after its
// separator; gitlab_write_part writes the run's first as the first item.
constexpr std::string_view item_next = ",\n";
constexpr std::string_view item_first = "\n";

const char* gitlab_severity(int32_t severity) {
  if (severity == severity_error) return "critical";
  if (severity == severity_warning) return "minor";
  return "info";
}

// Of each code, the offset of its latest finding in the input and how many
// findings of the code stood there before it.
struct gitlab_input {
  struct latest {
    int64_t offset = -2;  // no finding yet (a finding's is -1 or more)
    int64_t count = 0;
  };
  latest by_code[all_code_count];
};

std::string fingerprint(const char* path, const finding& found, int64_t number) {
  std::string key(path);
  key.push_back('\0');
  key.append(found.code->name);
  key.push_back('\0');
  key.append(std::to_string(found.offset));
  key.push_back('\0');
  key.append(std::to_string(number));
  return sha256_hex(reinterpret_cast<const unsigned char*>(key.data()),
                    static_cast<int64_t>(key.size()));
}

void gitlab_on_finding(form_input* input, const finding& found) {
  gitlab_input* state = form_state_of<gitlab_input>(&input->state);
  gitlab_input::latest& latest = state->by_code[all_codes_index(*found.code)];
  latest.count = latest.offset == found.offset ? latest.count + 1 : 0;
  latest.offset = found.offset;
  const char* path = input->path != nullptr ? input->path : "";
  append_record(&input->result->output, [&](std::string* out) {
    out->append(item_next);
    std::string description(view_of(bare_message(found.text)));
    if (found.offset >= 0) description += " (offset " + std::to_string(found.offset) + ")";
    json_writer w{out};
    json_begin_object(&w);
    json_key(&w, "description");
    json_string(&w, text_span{reinterpret_cast<const unsigned char*>(description.data()),
                              static_cast<int64_t>(description.size())});
    json_key(&w, "check_name");
    json_string(&w, found.code->name);
    json_key(&w, "fingerprint");
    json_string(&w, fingerprint(path, found, latest.count).c_str());
    json_key(&w, "severity");
    json_string(&w, gitlab_severity(found.code->severity));
    json_key(&w, "location");
    json_begin_object(&w);
    json_key(&w, "path");
    json_string(&w, path);
    json_key(&w, "lines");
    json_begin_object(&w);
    json_key(&w, "begin");
    json_integer(&w, 1);
    json_end(&w);
    json_end(&w);
    json_end(&w);
  });
}

// Whether the run's array holds an item yet.
struct gitlab_run {
  int32_t any_item = 0;
};

void gitlab_begin_run(form_run* run) { std::fputc('[', run->out); }

void gitlab_write_part(form_run* run, std::string_view part) {
  gitlab_run* state = form_state_of<gitlab_run>(&run->state);
  if (part.empty()) return;
  if (!state->any_item) {
    part.remove_prefix(item_next.size());
    std::fwrite(item_first.data(), 1, item_first.size(), run->out);
    state->any_item = 1;
  }
  std::fwrite(part.data(), 1, part.size(), run->out);
}

void gitlab_end_run(form_run* run, int32_t status) {
  (void)status;
  std::fputs(form_state_of<gitlab_run>(&run->state)->any_item ? "\n]\n" : "]\n", run->out);
}

}  // namespace

extern const output_form gitlab_form = {
    .name = "gitlab",
    .people_messages = 1,
    .begin_run = gitlab_begin_run,
    .end_run = gitlab_end_run,
    .write_part = gitlab_write_part,
    .on_finding = gitlab_on_finding,
};

}  // namespace korrin
