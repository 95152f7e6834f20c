// One SARIF 2.1.0 log for the whole run: a rule for every code, then a
// result for every finding let out, located by the input's URI and a region
// of bytes (byteOffset, and byteLength: the finding's length, 0 when it has
// none). A finding without an offset has no region.
#include <cstdio>
#include <string_view>

#include "korrin_check/codes.h"
#include "korrin_check/form.h"
#include "korrin_check/input.h"
#include "korrin_check/json.h"
#include "korrin_check/options.h"

namespace korrin {
namespace {

const char* level_of(int32_t severity) {
  return severity == severity_error ? "error" : severity == severity_warning ? "warning" : "note";
}

// The path as a URI reference: bytes other than letters, digits, "-._~"
// and "/" percent-encoded; an absolute path gets the file scheme.
void append_uri(std::string* out, const char* path) {
  static constexpr char hex_digits[] = "0123456789ABCDEF";
  std::string uri;
  if (path[0] == '/') uri = "file://";
  for (const char* p = path; *p != '\0'; ++p) {
    const unsigned char b = static_cast<unsigned char>(*p);
    if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
        b == '.' || b == '_' || b == '~' || b == '/') {
      uri.push_back(static_cast<char>(b));
    } else {
      uri.push_back('%');
      uri.push_back(hex_digits[b >> 4]);
      uri.push_back(hex_digits[b & 0x0F]);
    }
  }
  append_json_string(out, uri.c_str());
}

// Each result begins with the comma that separates it from the one before
// it; sarif_write_part drops that of the log's first result.
void sarif_on_finding(form_input* input, const finding& found) {
  std::string& out = input->result->output;
  const char* code = found.code != nullptr ? found.code : "";
  out.append(",\n        {\"ruleId\":");
  append_json_string(&out, code);
  const std::vector<known_code>& codes = all_codes();
  for (size_t i = 0; i < codes.size(); ++i) {
    if (std::string_view(code) == codes[i].info->code) {
      out.append(",\"ruleIndex\":");
      append_json_integer(&out, static_cast<int64_t>(i));
      break;
    }
  }
  out.append(",\"level\":\"");
  out.append(level_of(found.severity));
  out.append("\",\"message\":{\"text\":");
  text_span message = found.text;
  if (message.size > 0 && message.at[message.size - 1] == '\n') --message.size;
  append_json_string(&out, message);
  out.append("},\"locations\":[{\"physicalLocation\":{\"artifactLocation\":{\"uri\":");
  append_uri(&out, input->path != nullptr ? input->path : "");
  out.push_back('}');
  if (found.offset >= 0) {
    out.append(",\"region\":{\"byteOffset\":");
    append_json_integer(&out, found.offset);
    out.append(",\"byteLength\":");
    append_json_integer(&out, found.length >= 0 ? found.length : 0);
    out.push_back('}');
  }
  out.append("}}]}");
}

// Whether the log holds a result yet.
struct sarif_run {
  int32_t any_result = 0;
};

void sarif_begin_run(form_run* run) {
  std::FILE* out = run->out;
  std::string head =
      "{\n  \"$schema\": \"https://json.schemastore.org/sarif-2.1.0.json\",\n"
      "  \"version\": \"2.1.0\",\n"
      "  \"runs\": [\n    {\n      \"tool\": {\"driver\": {\"name\": \"korrin-check\", "
      "\"version\": ";
  append_json_string(&head, check_version);
  head.append(", \"rules\": [");
  const std::vector<known_code>& codes = all_codes();
  for (size_t i = 0; i < codes.size(); ++i) {
    const code_info& c = *codes[i].info;
    head.append(i == 0 ? "\n        {\"id\":" : ",\n        {\"id\":");
    append_json_string(&head, c.code);
    head.append(",\"shortDescription\":{\"text\":");
    append_json_string(&head, c.meaning);
    if (codes[i].rule != nullptr) {
      head.append("},\"fullDescription\":{\"text\":");
      append_json_string(&head, (std::string(codes[i].reference) + ": " + codes[i].rule).c_str());
    }
    head.append("},\"defaultConfiguration\":{\"level\":\"");
    head.append(level_of(c.severity));
    head.append("\"},\"properties\":{\"origin\":");
    append_json_string(&head, codes[i].origin);
    head.append("}}");
  }
  head.append("\n      ]}},\n      \"results\": [");
  std::fwrite(head.data(), 1, head.size(), out);
}

void sarif_write_part(form_run* run, std::string_view part) {
  sarif_run* state = form_state_of<sarif_run>(&run->state);
  if (part.empty()) return;
  if (!state->any_result) part.remove_prefix(1);
  state->any_result = 1;
  std::fwrite(part.data(), 1, part.size(), run->out);
}

void sarif_end_run(form_run* run, int32_t status) {
  std::fprintf(run->out,
               "\n      ],\n      \"invocations\": [{\"executionSuccessful\": true, "
               "\"exitCode\": %d}]\n    }\n  ]\n}\n",
               static_cast<int>(status));
}

}  // namespace

extern const output_form sarif_form = {
    .name = "sarif",
    .begin_run = sarif_begin_run,
    .end_run = sarif_end_run,
    .write_part = sarif_write_part,
    .on_finding = sarif_on_finding,
};

}  // namespace korrin
