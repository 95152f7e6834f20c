// JSON Lines: for each input a "file" record, then its "finding" and
// "stream" records as the scan meets them, then an "end" record. Every
// record names its path, so the lines of many runs can be merged and still
// be told apart.
#include <cstring>
#include <string_view>

#include "korrin_check/codes.h"
#include "korrin_check/json.h"
#include "korrin_check/output.h"

namespace korrin {
namespace {

format_state* state_of(report_sink* sink) { return static_cast<format_state*>(sink->context); }

// The fixed keys of a stream record; a field of the same name is written
// as "field_NAME" so that no key is written twice.
constexpr const char* stream_keys[] = {"type",   "path",   "path_hex",   "stream",
                                       "serial", "offset", "stream_type"};

// Writes ,"NAME[suffix]": with the guard against fixed keys when guarded.
void append_key(std::string* out, const char* name, const char* suffix, int32_t guarded) {
  std::string key;
  if (guarded) {
    for (const char* fixed : stream_keys) {
      if (std::strcmp(name, fixed) == 0) {
        key = "field_";
        break;
      }
    }
  }
  key += name;
  key += suffix;
  out->push_back(',');
  append_json_string(out, key.c_str());
  out->push_back(':');
}

// A text as a string, and, when it is not valid UTF-8, its raw bytes as
// hex under NAME_hex, so nothing of it is lost.
void append_text_member(std::string* out, const char* name, text_span text, int32_t guarded = 0) {
  append_key(out, name, "", guarded);
  if (!append_json_string(out, text)) {
    append_key(out, name, "_hex", guarded);
    append_json_hex(out, text);
  }
}

// The values as members; guarded names are kept clear of a stream record's
// fixed keys.
void append_values(std::string* out, const report_value* values, int32_t count, int32_t guarded) {
  for (int32_t i = 0; i < count; ++i) {
    const report_value& v = values[i];
    if (v.name == nullptr) continue;
    switch (v.kind) {
      case value_integer:
        append_key(out, v.name, "", guarded);
        append_json_integer(out, v.integer);
        break;
      case value_real:
        append_key(out, v.name, "", guarded);
        append_json_real(out, v.real);
        break;
      case value_text:
        append_text_member(out, v.name, v.text, guarded);
        break;
      case value_integer_list:
        append_key(out, v.name, "", guarded);
        out->push_back('[');
        for (int32_t k = 0; k < v.count; ++k) {
          if (k > 0) out->push_back(',');
          append_json_integer(out, v.integers[k]);
        }
        out->push_back(']');
        break;
      case value_text_list: {
        append_key(out, v.name, "", guarded);
        out->push_back('[');
        int32_t all_utf8 = 1;
        for (int32_t k = 0; k < v.count; ++k) {
          if (k > 0) out->push_back(',');
          all_utf8 &= append_json_string(out, v.texts[k]);
        }
        out->push_back(']');
        // Beside a list with any text that is not UTF-8, the raw bytes of
        // each such text, and null for the others, in the same places.
        if (!all_utf8) {
          append_key(out, v.name, "_hex", guarded);
          out->push_back('[');
          for (int32_t k = 0; k < v.count; ++k) {
            if (k > 0) out->push_back(',');
            if (text_is_utf8(v.texts[k])) {
              out->append("null");
            } else {
              append_json_hex(out, v.texts[k]);
            }
          }
          out->push_back(']');
        }
        break;
      }
      default:
        break;
    }
  }
}

// The text without its final line end.
text_span message_of(text_span text) {
  if (text.size > 0 && text.at[text.size - 1] == '\n') --text.size;
  return text;
}

// The file record comes first, so that the records after it can be handed
// on while the scan goes on: the size is the file system's, known before
// the scan, and null for standard input, a pipe or a FIFO (the end
// record's bytes_read gives what they held) and for a file that did not
// open.
void jsonl_begin_file(report_sink* sink, const char* name, int32_t opened) {
  format_state* state = state_of(sink);
  state->opened = opened;
  (void)name;
  std::string& out = state->result->output;
  out.append("{\"type\":\"file\"");
  out.append(state->path_json);
  out.append(",\"size\":");
  if (opened && state->size >= 0) {
    append_json_integer(&out, state->size);
  } else {
    out.append("null");
  }
  out.append("}\n");
}

void jsonl_on_finding(report_sink* sink, const finding& found) {
  format_state* state = state_of(sink);
  std::string& out = state->result->output;
  out.append("{\"type\":\"finding\"");
  out.append(state->path_json);
  out.append(",\"code\":");
  append_json_string(&out, found.code->name);
  out.append(",\"severity\":\"");
  out.append(severity_word(found.code->severity));
  out.append("\",\"origin\":");
  append_json_string(&out, origin_word(found.code->origin));
  const text_span message = message_of(found.text);
  append_text_member(&out, "message", message);
  out.append(",\"offset\":");
  if (found.offset >= 0) {
    append_json_integer(&out, found.offset);
  } else {
    out.append("null");
  }
  if (found.length >= 0) {
    out.append(",\"length\":");
    append_json_integer(&out, found.length);
  }
  if (found.stream_number != 0) {
    out.append(",\"stream\":");
    append_json_integer(&out, found.stream_number);
    out.append(",\"serial\":");
    append_json_integer(&out, found.serial);
  }
  if (found.has_page) {
    out.append(",\"sequence\":");
    append_json_integer(&out, static_cast<uint32_t>(found.sequence));
    out.append(",\"granule\":");
    append_json_integer(&out, found.granule);
  }
  // The values live in an object of their own: their names ("stream",
  // "serial", ...) may be those of the record's own keys.
  out.append(",\"values\":{");
  std::string values;
  append_values(&values, found.values, found.value_count, 0);
  if (!values.empty()) out.append(values, 1, std::string::npos);  // without its first comma
  out.append("}}\n");
}

void jsonl_end_stream(report_sink* sink, const stream_report& stream) {
  format_state* state = state_of(sink);
  std::string& out = state->result->output;
  out.append("{\"type\":\"stream\"");
  out.append(state->path_json);
  out.append(",\"stream\":");
  append_json_integer(&out, stream.stream_number);
  out.append(",\"serial\":");
  append_json_integer(&out, stream.serial);
  out.append(",\"stream_type\":");
  append_json_string(&out, stream.type != nullptr ? stream.type : "unknown");
  out.append(",\"offset\":");
  if (stream.offset >= 0) {
    append_json_integer(&out, stream.offset);
  } else {
    out.append("null");
  }
  append_values(&out, stream.fields, stream.field_count, 1);
  out.append("}\n");
}

void jsonl_end_file(report_sink* sink, const file_report& file) {
  format_state* state = state_of(sink);
  check_result* result = state->result;
  std::string& out = result->output;
  out.append("{\"type\":\"end\"");
  out.append(state->path_json);
  out.append(",\"verdict\":\"");
  out.append(verdict_of(*result));
  out.append("\",\"bytes_read\":");
  append_json_integer(&out, file.bytes_read);
  out.append(",\"info\":");
  append_json_integer(&out, result->counts[severity_info]);
  out.append(",\"warnings\":");
  append_json_integer(&out, result->counts[severity_warning]);
  out.append(",\"errors\":");
  append_json_integer(&out, result->counts[severity_error]);
  append_values(&out, file.fields, file.field_count, 0);
  out.append("}\n");
}

}  // namespace

report_sink jsonl_sink(format_state* state) {
  state->path_json.clear();
  append_text_member(&state->path_json, "path", span_of(state->path));
  report_sink sink;
  sink.begin_file = jsonl_begin_file;
  sink.on_finding = jsonl_on_finding;
  sink.end_stream = jsonl_end_stream;
  sink.end_file = jsonl_end_file;
  sink.context = state;
  return sink;
}

}  // namespace korrin
