// JSON Lines: for each input a "file" record, then its "finding" and
// "stream" records as the scan meets them, then an "end" record. Every
// record names its path, so the lines of many runs can be merged and still
// be told apart.
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "korrin_check/code_pages.h"
#include "korrin_check/codes.h"
#include "korrin_check/form.h"
#include "korrin_check/input.h"
#include "korrin_check/json.h"
#include "korrin_check/json_writer.h"
#include "korrin_check/options.h"

namespace korrin {
namespace {

// The input's path, encoded once for all its records.
struct jsonl_input {
  int32_t encoded = 0;
  std::string path;      // as a JSON string
  std::string path_hex;  // its raw bytes as hex when it is not UTF-8, else empty
};

// Opens a record: {"type":TYPE,"path":PATH (and "path_hex" beside a path
// that is not UTF-8).
void begin_record(json_writer* w, form_input* input, const char* type) {
  jsonl_input* state = form_state_of<jsonl_input>(&input->state);
  if (!state->encoded) {
    // Encoded aside and kept only once whole, so that memory running out
    // on the way leaves nothing half encoded for the next record.
    std::string encoded;
    std::string encoded_hex;
    json_writer path{&encoded};
    if (!json_string(&path, span_of(input->path))) {
      json_writer hex{&encoded_hex};
      json_hex(&hex, span_of(input->path));
    }
    state->path = std::move(encoded);
    state->path_hex = std::move(encoded_hex);
    state->encoded = 1;
  }
  json_begin_object(w);
  json_key(w, "type");
  json_string(w, type);
  json_key(w, "path");
  json_encoded(w, state->path);
  if (!state->path_hex.empty()) {
    json_key(w, "path_hex");
    json_encoded(w, state->path_hex);
  }
}

void end_record(json_writer* w) {
  json_end(w);
  w->out->push_back('\n');
}

// An offset, or null when there is none.
void offset_value(json_writer* w, int64_t offset) {
  if (offset >= 0) {
    json_integer(w, offset);
  } else {
    json_null(w);
  }
}

// The verdict word for an input's result.
const char* verdict_of(const check_result& result) {
  if (result.unreadable) return "unreadable";
  if (result.counts[severity_error] > 0) return "errors";
  if (result.counts[severity_warning] > 0) return "warnings";
  return "clean";
}

// The fixed keys of a stream record; a field of the same name is written
// as "field_NAME" so that no key is written twice.
constexpr const char* stream_keys[] = {"type",   "path",   "path_hex",   "stream",
                                       "serial", "offset", "stream_type"};

void stream_field(json_writer* w, const report_value& field) {
  for (const char* fixed : stream_keys) {
    if (std::strcmp(field.name, fixed) == 0) {
      json_value_member(w, std::string("field_") + field.name, field);
      return;
    }
  }
  json_value_member(w, field.name, field);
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
void jsonl_begin_file(form_input* input, const char* name, int32_t opened) {
  (void)name;
  json_writer w{&input->result->output};
  begin_record(&w, input, "file");
  json_key(&w, "size");
  if (opened && input->size >= 0) {
    json_integer(&w, input->size);
  } else {
    json_null(&w);
  }
  end_record(&w);
}

void jsonl_on_finding(form_input* input, const finding& found) {
  json_writer w{&input->result->output};
  begin_record(&w, input, "finding");
  json_key(&w, "code");
  json_string(&w, found.code->name);
  json_key(&w, "severity");
  json_string(&w, severity_word(found.code->severity));
  json_key(&w, "origin");
  json_string(&w, origin_word(found.code->origin));
  json_text_member(&w, "message", message_of(found.text));
  // A text that could not be formatted whole holds only its start.
  if (found.text_cut) {
    json_key(&w, "truncated");
    json_bool(&w, 1);
  }
  json_key(&w, "offset");
  offset_value(&w, found.offset);
  if (found.length >= 0) {
    json_key(&w, "length");
    json_integer(&w, found.length);
  }
  if (found.stream_number != 0) {
    json_key(&w, "stream");
    json_integer(&w, found.stream_number);
    json_key(&w, "serial");
    json_integer(&w, found.serial);
  }
  if (found.has_page) {
    json_key(&w, "sequence");
    json_integer(&w, static_cast<uint32_t>(found.sequence));
    json_key(&w, "granule");
    json_integer(&w, found.granule);
  }
  // The values live in an object of their own: their names ("stream",
  // "serial", ...) may be those of the record's own keys.
  json_key(&w, "values");
  json_begin_object(&w);
  for (int32_t i = 0; i < found.value_count; ++i) {
    if (found.values[i].name != nullptr) {
      json_value_member(&w, found.values[i].name, found.values[i]);
    }
  }
  json_end(&w);
  end_record(&w);
}

void jsonl_end_stream(form_input* input, const stream_report& stream) {
  json_writer w{&input->result->output};
  begin_record(&w, input, "stream");
  json_key(&w, "stream");
  json_integer(&w, stream.stream_number);
  json_key(&w, "serial");
  json_integer(&w, stream.serial);
  json_key(&w, "stream_type");
  json_string(&w, stream.type != nullptr ? stream.type : "unknown");
  json_key(&w, "offset");
  offset_value(&w, stream.offset);
  for (int32_t i = 0; i < stream.field_count; ++i) {
    if (stream.fields[i].name != nullptr) stream_field(&w, stream.fields[i]);
  }
  end_record(&w);
}

// With --pages: a "page" record for every captured page and a "hole"
// record for every hole, written as they come.
void jsonl_on_page(form_input* input, const page_report& page) {
  json_writer w{&input->result->output};
  if (page.kind == page_report_hole) {
    begin_record(&w, input, "hole");
    json_key(&w, "offset");
    json_integer(&w, page.offset);
    json_key(&w, "length");
    json_integer(&w, page.length);
    end_record(&w);
    return;
  }
  begin_record(&w, input, "page");
  json_key(&w, "offset");
  json_integer(&w, page.offset);
  json_key(&w, "length");
  json_integer(&w, page.length);
  json_key(&w, "stream");
  json_integer(&w, page.stream_number);
  json_key(&w, "serial");
  json_integer(&w, page.serial);
  json_key(&w, "sequence");
  json_integer(&w, page.sequence);
  json_key(&w, "granule");
  json_integer(&w, page.granule);
  json_key(&w, "flags");
  json_integer(&w, page.flags);
  json_key(&w, "body_bytes");
  json_integer(&w, page.body_bytes);
  json_key(&w, "packets_completed");
  json_integer(&w, page.packets_completed);
  json_key(&w, "samples_completed");
  if (page.samples_completed >= 0) {
    json_integer(&w, page.samples_completed);
  } else {
    json_null(&w);
  }
  json_key(&w, "packet_samples_min");
  if (page.packet_samples_min >= 0) {
    json_integer(&w, page.packet_samples_min);
  } else {
    json_null(&w);
  }
  json_key(&w, "packet_samples_max");
  if (page.packet_samples_max >= 0) {
    json_integer(&w, page.packet_samples_max);
  } else {
    json_null(&w);
  }
  end_record(&w);
}

void jsonl_end_file(form_input* input, const file_report& file) {
  const check_result& result = *input->result;
  json_writer w{&input->result->output};
  begin_record(&w, input, "end");
  json_key(&w, "verdict");
  json_string(&w, verdict_of(result));
  json_key(&w, "bytes_read");
  json_integer(&w, file.bytes_read);
  json_key(&w, "info");
  json_integer(&w, result.counts[severity_info]);
  json_key(&w, "warnings");
  json_integer(&w, result.counts[severity_warning]);
  json_key(&w, "errors");
  json_integer(&w, result.counts[severity_error]);
  for (int32_t i = 0; i < file.field_count; ++i) {
    if (file.fields[i].name != nullptr) json_value_member(&w, file.fields[i].name, file.fields[i]);
  }
  end_record(&w);
}

// --list-codes -f jsonl: a record for every code.
void jsonl_write_codes(std::FILE* out) {
  std::string line;
  for (const code_info* c : all_codes) {
    line.clear();
    json_writer w{&line};
    json_begin_object(&w);
    json_key(&w, "code");
    json_string(&w, c->name);
    json_key(&w, "severity");
    json_string(&w, severity_word(c->severity));
    json_key(&w, "origin");
    json_string(&w, origin_word(c->origin));
    json_key(&w, "meaning");
    json_string(&w, c->meaning);
    // Whether korrin-fix repairs the code's findings.
    const code_page* page = find_code_page(c->name);
    json_key(&w, "repair");
    json_string(&w, repair_word(page != nullptr ? page->repair : repair_no));
    if (c->rule != nullptr) {
      json_key(&w, "reference");
      json_string(&w, c->reference);
      json_key(&w, "rule");
      json_string(&w, c->rule);
    }
    end_record(&w);
    std::fwrite(line.data(), 1, line.size(), out);
  }
}

}  // namespace

extern const output_form jsonl_form = {
    .name = "jsonl",
    .stream_records = 1,
    .page_records = page_records_asked,
    .begin_file = jsonl_begin_file,
    .on_finding = jsonl_on_finding,
    .end_stream = jsonl_end_stream,
    .on_page = jsonl_on_page,
    .end_file = jsonl_end_file,
    .write_codes = jsonl_write_codes,
};

}  // namespace korrin
