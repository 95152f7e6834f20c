// One SARIF 2.1.0 log for the whole run: a rule for every code, then a
// result for every finding let out, located by the input's URI and a region
// of bytes (byteOffset, and byteLength: the finding's length, 0 when it has
// none). A finding without an offset has no region.
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "base/hex_digits.h"
#include "korrin_check/codes.h"
#include "korrin_check/form.h"
#include "korrin_check/input.h"
#include "korrin_check/json_writer.h"
#include "korrin_check/options.h"

namespace korrin {
namespace {

// The log's layout: the log, its runs and the run one member a line, the
// tool on one line, and each rule and each result on a line of its own.
constexpr json_layout log_layout{"\n  ", ",\n  ", ": ", "\n"};
constexpr json_layout runs_layout{"\n    ", ",\n    ", ": ", "\n  "};
constexpr json_layout run_layout{"\n      ", ",\n      ", ": ", "\n    "};
constexpr json_layout entries_layout{"\n        ", ",\n        ", ":", "\n      "};

const char* level_of(int32_t severity) {
  return severity == severity_info ? "note" : severity_word(severity);
}

// The path as a URI reference: bytes other than letters, digits, "-._~"
// and "/" percent-encoded; an absolute path gets the file scheme.
std::string uri_of(const char* path) {
  std::string uri;
  if (path[0] == '/') uri = "file://";
  for (const char* p = path; *p != '\0'; ++p) {
    const unsigned char b = static_cast<unsigned char>(*p);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
        b == '.' || b == '_' || b == '~' || b == '/') {
      uri.push_back(static_cast<char>(b));
    } else {
      uri.push_back('%');
      uri.push_back(upper_hex_digit(b >> 4));
      uri.push_back(upper_hex_digit(b));
    }
  }
  return uri;
}

// An object of one member: {"KEY":TEXT}
void text_object(json_writer* w, json_name key, const char* text) {
  json_begin_object(w);
  json_key(w, key);
  json_string(w, text);
  json_end(w);
}

// Each result is written as a later item of the log's results list, after
// its separator; sarif_write_part writes the log's very first result as the
// list's first item instead.
void sarif_on_finding(form_input* input, const finding& found) {
  std::string& out = input->result->output;
  out.append(entries_layout.next);
  json_writer w{&out};
  json_begin_object(&w);
  json_key(&w, "ruleId");
  json_string(&w, found.code->name);
  json_key(&w, "ruleIndex");
  json_integer(&w, all_codes_index(*found.code));
  json_key(&w, "level");
  json_string(&w, level_of(found.code->severity));
  text_span message = found.text;
  if (message.size > 0 && message.at[message.size - 1] == '\n') --message.size;
  json_key(&w, "message");
  json_begin_object(&w);
  json_key(&w, "text");
  if (found.text_cut) {
    // A text that could not be formatted whole holds only its start: it
    // says so in its text, where a viewer shows it, and in a property.
    std::string cut(reinterpret_cast<const char*>(message.at), static_cast<size_t>(message.size));
    cut.append(" [truncated]");
    json_string(&w, text_span{reinterpret_cast<const unsigned char*>(cut.data()),
                              static_cast<int64_t>(cut.size())});
  } else {
    json_string(&w, message);
  }
  json_end(&w);
  json_key(&w, "locations");
  json_begin_list(&w);
  json_begin_object(&w);
  json_key(&w, "physicalLocation");
  json_begin_object(&w);
  json_key(&w, "artifactLocation");
  text_object(&w, "uri", uri_of(input->path != nullptr ? input->path : "").c_str());
  if (found.offset >= 0) {
    json_key(&w, "region");
    json_begin_object(&w);
    json_key(&w, "byteOffset");
    json_integer(&w, found.offset);
    json_key(&w, "byteLength");
    json_integer(&w, found.length >= 0 ? found.length : 0);
    json_end(&w);
  }
  json_end(&w);  // the physical location
  json_end(&w);  // the location
  json_end(&w);  // the locations
  if (found.text_cut) {
    json_key(&w, "properties");
    json_begin_object(&w);
    json_key(&w, "truncated");
    json_bool(&w, 1);
    json_end(&w);
  }
  json_end(&w);  // the result
}

// The frame of the log, open from the start of the run (with the log, its
// runs, the run and its results list open) to its end; and whether the log
// holds a result yet.
struct sarif_run {
  json_writer frame;
  int32_t any_result = 0;
  // The closing, given its room at the opening, so that the log is closed
  // however short of memory the run has become.
  std::string tail;
};

inline constexpr size_t sarif_tail_room = 256;

void sarif_begin_run(form_run* run) {
  sarif_run* state = form_state_of<sarif_run>(&run->state);
  state->tail.reserve(sarif_tail_room);
  std::string head;
  json_writer* w = &state->frame;
  w->out = &head;
  json_begin_object(w, log_layout);
  json_key(w, "$schema");
  json_string(w, "https://json.schemastore.org/sarif-2.1.0.json");
  json_key(w, "version");
  json_string(w, "2.1.0");
  json_key(w, "runs");
  json_begin_list(w, runs_layout);
  json_begin_object(w, run_layout);
  json_key(w, "tool");
  json_begin_object(w, json_spaced);
  json_key(w, "driver");
  json_begin_object(w, json_spaced);
  json_key(w, "name");
  json_string(w, check_program_name);
  json_key(w, "version");
  json_string(w, check_version);
  json_key(w, "rules");
  json_begin_list(w, entries_layout);
  for (const code_info* c : all_codes) {
    json_begin_object(w);
    json_key(w, "id");
    json_string(w, c->name);
    json_key(w, "shortDescription");
    text_object(w, "text", c->meaning);
    if (c->rule != nullptr) {
      json_key(w, "fullDescription");
      text_object(w, "text", (std::string(c->reference) + ": " + c->rule).c_str());
    }
    json_key(w, "defaultConfiguration");
    text_object(w, "level", level_of(c->severity));
    json_key(w, "properties");
    text_object(w, "origin", origin_word(c->origin));
    json_end(w);
  }
  json_end(w);  // the rules
  json_end(w);  // the driver
  json_end(w);  // the tool
  json_key(w, "results");
  json_begin_list(w, entries_layout);
  w->out = nullptr;
  std::fwrite(head.data(), 1, head.size(), run->out);
}

void sarif_write_part(form_run* run, std::string_view part) {
  sarif_run* state = form_state_of<sarif_run>(&run->state);
  if (part.empty()) return;
  if (!state->any_result) {
    part.remove_prefix(entries_layout.next.size());
    std::fwrite(entries_layout.first.data(), 1, entries_layout.first.size(), run->out);
    state->any_result = 1;
  }
  std::fwrite(part.data(), 1, part.size(), run->out);
}

void sarif_end_run(form_run* run, int32_t status) {
  sarif_run* state = form_state_of<sarif_run>(&run->state);
  std::string& tail = state->tail;
  json_writer* w = &state->frame;
  w->out = &tail;
  json_end(w);  // the results
  json_key(w, "invocations");
  json_begin_list(w);
  json_begin_object(w, json_spaced);
  json_key(w, "executionSuccessful");
  json_bool(w, 1);
  json_key(w, "exitCode");
  json_integer(w, status);
  json_end(w);
  json_end(w);
  json_end(w);  // the run
  json_end(w);  // the runs
  json_end(w);  // the log
  tail.push_back('\n');
  w->out = nullptr;
  std::fwrite(tail.data(), 1, tail.size(), run->out);
}

}  // namespace

extern const output_form sarif_form = {
    .name = "sarif",
    .people_messages = 1,
    .begin_run = sarif_begin_run,
    .end_run = sarif_end_run,
    .write_part = sarif_write_part,
    .on_finding = sarif_on_finding,
};

}  // namespace korrin
