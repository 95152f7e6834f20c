// One SARIF 2.1.0 log for the whole run: a rule for every code, then a
// result for every finding let out, located by the input's URI and a region
// of bytes (byteOffset, and byteLength: the finding's length, 0 when it has
// none). A finding without an offset has no region.
#include <cstdio>

#include "base/hex_digits.h"
#include "korrin_check/codes.h"
#include "korrin_check/json.h"
#include "korrin_check/output.h"

namespace korrin {
namespace {

format_state* state_of(report_sink* sink) { return static_cast<format_state*>(sink->context); }

const char* level_of(int32_t severity) {
  return severity == severity_error ? "error" : severity == severity_warning ? "warning" : "note";
}

// The path as a URI reference: bytes other than letters, digits, "-._~"
// and "/" percent-encoded; an absolute path gets the file scheme.
void append_uri(std::string* out, const char* path) {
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
  append_json_string(out, uri.c_str());
}

void sarif_on_finding(report_sink* sink, const finding& found) {
  format_state* state = state_of(sink);
  std::string& out = state->result->output;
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
  append_uri(&out, state->path != nullptr ? state->path : "");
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

}  // namespace

report_sink sarif_sink(format_state* state) {
  report_sink sink;
  sink.on_finding = sarif_on_finding;
  sink.context = state;
  return sink;
}

void write_sarif_start(std::FILE* out) {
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

void write_sarif_end(int32_t status, std::FILE* out) {
  std::fprintf(out,
               "\n      ],\n      \"invocations\": [{\"executionSuccessful\": true, "
               "\"exitCode\": %d}]\n    }\n  ]\n}\n",
               static_cast<int>(status));
}

}  // namespace korrin
