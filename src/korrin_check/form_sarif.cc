// One SARIF 2.1.0 log for the whole run, fit for GitHub's code scanning: a
// rule for every code, with its page as help, then a result for every
// finding let out (at most sarif_result_limit), located by the input's URI
// and a region: line 1 (a media file has no lines, and code scanning needs
// one), and the bytes (byteOffset, and byteLength: the finding's length, 0
// when it has none) where the finding has an offset. Each result's
// fingerprint is made of the input's content, not its path.
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/hex_digits.h"
#include "korrin_check/code_pages.h"
#include "korrin_check/codes.h"
#include "korrin_check/form.h"
#include "korrin_check/input.h"
#include "korrin_check/json_writer.h"
#include "korrin_check/options.h"
#include "rules/sha256.h"

namespace korrin {
namespace {

// The log's layout: the log, its runs and the run one member a line, the
// tool on one line, and each rule and each result on a line of its own.
constexpr json_layout log_layout{"\n  ", ",\n  ", ": ", "\n"};
constexpr json_layout runs_layout{"\n    ", ",\n    ", ": ", "\n  "};
constexpr json_layout run_layout{"\n      ", ",\n      ", ": ", "\n    "};
constexpr json_layout entries_layout{"\n        ", ",\n        ", ":", "\n      "};

// The results a run writes at most: GitHub's code scanning takes no more of
// one run. The rest are counted per input in the run's properties.
constexpr int64_t sarif_result_limit = 25000;

// The key of partialFingerprints, with the version of how its value is
// made.
constexpr char fingerprint_key[] = "korrinFinding/v1";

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

// An input's count of findings of one code and stream at the offset of the
// latest finding, so that findings alike at one offset (comments of one
// header) keep keys of their own.
struct sarif_input {
  int64_t offset = -2;
  std::vector<std::pair<std::pair<const code_info*, int32_t>, int32_t>> seen;
};

// The number of findings like found before it at its offset.
int32_t occurrence_of(sarif_input* state, const finding& found) {
  if (found.offset != state->offset) {
    state->offset = found.offset;
    state->seen.clear();
  }
  const std::pair<const code_info*, int32_t> key{found.code, found.stream_number};
  for (auto& entry : state->seen) {
    if (entry.first == key) return entry.second++;
  }
  state->seen.push_back({key, 1});
  return 0;
}

// The fingerprint of a finding: the SHA-256 of the input's content digest
// (or, for an input without one, its path), the code, the offset, the
// stream and the occurrence. It stays when the file is renamed or moved and
// changes when a byte of it changes, as a baseline keyed by content does.
// The digest is read at the input's first result, so a file with none is
// read only once, by its scan.
std::string fingerprint_of(form_input* input, const finding& found, int32_t occurrence) {
  std::string key = "korrin-v1\n";
  const std::string& content = content_sha256_of(input);
  if (!content.empty()) {
    key += "sha256 " + content;
  } else {
    key += "path ";
    key += input->path != nullptr ? input->path : "";
  }
  key += "\n";
  key += found.code->name;
  key += "\n" + std::to_string(found.offset) + "\n" + std::to_string(found.stream_number) + "\n" +
         std::to_string(occurrence);
  return sha256_hex(reinterpret_cast<const unsigned char*>(key.data()),
                    static_cast<int64_t>(key.size()));
}

// Each result is written as a later item of the log's results list, after
// its separator, on a line of its own; sarif_write_part writes the log's
// very first result as the list's first item instead.
void sarif_on_finding(form_input* input, const finding& found) {
  const int32_t occurrence = occurrence_of(form_state_of<sarif_input>(&input->state), found);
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
  json_key(&w, "region");
  json_begin_object(&w);
  json_key(&w, "startLine");
  json_integer(&w, 1);
  if (found.offset >= 0) {
    json_key(&w, "byteOffset");
    json_integer(&w, found.offset);
    json_key(&w, "byteLength");
    json_integer(&w, found.length >= 0 ? found.length : 0);
  }
  json_end(&w);  // the region
  json_end(&w);  // the physical location
  json_end(&w);  // the location
  json_end(&w);  // the locations
  json_key(&w, "partialFingerprints");
  text_object(&w, fingerprint_key, fingerprint_of(input, found, occurrence).c_str());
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
// runs, the run and its results list open) to its end; the results written;
// and those left out past the limit, by input URI in the order of the run.
struct sarif_run {
  json_writer frame;
  int64_t results = 0;
  int64_t left_out = 0;
  std::vector<std::pair<std::string, int64_t>> left_out_by_uri;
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
    const code_page* page = find_code_page(c->name);
    json_key(w, "fullDescription");
    if (page != nullptr && page->rule != nullptr) {
      text_object(w, "text", page->rule);
    } else {
      text_object(w, "text", (std::string(c->reference) + ": " + c->rule).c_str());
    }
    if (page != nullptr) {
      json_key(w, "help");
      json_begin_object(w);
      json_key(w, "text");
      json_string(w, code_page_text(*c, *page).c_str());
      json_key(w, "markdown");
      json_string(w, code_page_markdown(*c, *page).c_str());
      json_end(w);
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

// The URI of a result as sarif_on_finding writes it: percent-encoded, so
// it holds no quote or backslash to unescape.
std::string_view uri_in(std::string_view result) {
  constexpr std::string_view lead = "\"artifactLocation\":{\"uri\":\"";
  const size_t at = result.find(lead);
  if (at == std::string_view::npos) return {};
  const size_t from = at + lead.size();
  return result.substr(from, result.find('"', from) - from);
}

// A part is whole results, each its separator (the only line end in it)
// and its object; those past the limit are counted, not written.
void sarif_write_part(form_run* run, std::string_view part) {
  sarif_run* state = form_state_of<sarif_run>(&run->state);
  while (!part.empty()) {
    const size_t next = part.find(entries_layout.next, entries_layout.next.size());
    std::string_view result = part.substr(0, next);
    part.remove_prefix(result.size());
    if (state->results >= sarif_result_limit) {
      const std::string_view uri = uri_in(result);
      if (state->left_out_by_uri.empty() || state->left_out_by_uri.back().first != uri) {
        state->left_out_by_uri.emplace_back(std::string(uri), 0);
      }
      ++state->left_out_by_uri.back().second;
      ++state->left_out;
      continue;
    }
    if (state->results == 0) {
      result.remove_prefix(entries_layout.next.size());
      std::fwrite(entries_layout.first.data(), 1, entries_layout.first.size(), run->out);
    }
    std::fwrite(result.data(), 1, result.size(), run->out);
    ++state->results;
  }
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
  // An input that could not be read, or a bad command line, is a run that
  // did not do all it was asked; findings alone are a successful run.
  json_key(w, "executionSuccessful");
  json_bool(w, status != exit_unreadable && status != exit_usage);
  json_key(w, "exitCode");
  json_integer(w, status);
  json_end(w);
  json_end(w);
  if (state->left_out > 0) {
    json_key(w, "properties");
    json_begin_object(w);
    json_key(w, "note");
    const std::string note = "a SARIF run carries at most " + std::to_string(sarif_result_limit) +
                             " results, as GitHub's code scanning takes; the results past them "
                             "are counted here by file, in the order of the run";
    json_string(w, note.c_str());
    json_key(w, "resultLimit");
    json_integer(w, sarif_result_limit);
    json_key(w, "resultsLeftOut");
    json_integer(w, state->left_out);
    json_key(w, "resultsLeftOutByFile");
    json_begin_list(w);
    for (const auto& [uri, count] : state->left_out_by_uri) {
      json_begin_object(w);
      json_key(w, "uri");
      json_string(w, uri.c_str());
      json_key(w, "results");
      json_integer(w, count);
      json_end(w);
    }
    json_end(w);
    json_end(w);
  }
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
