#include "korrin_check/json_writer.h"

#include "korrin_check/json.h"

namespace korrin {
namespace {

text_span span_of_view(std::string_view text) {
  return text_span{reinterpret_cast<const unsigned char*>(text.data()),
                   static_cast<int64_t>(text.size())};
}

// Before any value or key: the separator its place asks for. A value right
// after its key has had its separator written before the key.
void begin_item(json_writer* writer) {
  if (writer->after_key) {
    writer->after_key = 0;
    return;
  }
  if (writer->depth == 0) return;
  json_writer::open_container& open = writer->open[writer->depth - 1];
  writer->out->append(open.items == 0 ? open.layout->first : open.layout->next);
  ++open.items;
}

int32_t begin_container(json_writer* writer, const json_layout& layout, char opener, char closer) {
  if (writer->depth >= json_max_depth) return -1;
  begin_item(writer);
  writer->out->push_back(opener);
  writer->open[writer->depth++] = json_writer::open_container{&layout, closer, 0};
  return 0;
}

}  // namespace

int32_t json_begin_object(json_writer* writer, const json_layout& layout) {
  return begin_container(writer, layout, '{', '}');
}

int32_t json_begin_list(json_writer* writer, const json_layout& layout) {
  return begin_container(writer, layout, '[', ']');
}

int32_t json_end(json_writer* writer) {
  if (writer->depth == 0) return -1;
  const json_writer::open_container& open = writer->open[--writer->depth];
  writer->out->append(open.layout->close);
  writer->out->push_back(open.closer);
  writer->after_key = 0;
  return 0;
}

void json_key(json_writer* writer, std::string_view key) {
  begin_item(writer);
  append_json_string(writer->out, span_of_view(key));
  if (writer->depth > 0) writer->out->append(writer->open[writer->depth - 1].layout->colon);
  writer->after_key = 1;
}

void json_null(json_writer* writer) {
  begin_item(writer);
  writer->out->append("null");
}

void json_bool(json_writer* writer, int32_t value) {
  begin_item(writer);
  writer->out->append(value ? "true" : "false");
}

void json_integer(json_writer* writer, int64_t value) {
  begin_item(writer);
  append_json_integer(writer->out, value);
}

void json_real(json_writer* writer, double value) {
  begin_item(writer);
  append_json_real(writer->out, value);
}

int32_t json_string(json_writer* writer, text_span text) {
  begin_item(writer);
  return append_json_string(writer->out, text);
}

int32_t json_string(json_writer* writer, const char* text) {
  return json_string(writer, span_of(text));
}

void json_hex(json_writer* writer, text_span text) {
  begin_item(writer);
  append_json_hex(writer->out, text);
}

void json_encoded(json_writer* writer, std::string_view json) {
  begin_item(writer);
  writer->out->append(json);
}

void json_text_member(json_writer* writer, std::string_view key, text_span text) {
  json_key(writer, key);
  if (!json_string(writer, text)) {
    json_key(writer, std::string(key) + "_hex");
    json_hex(writer, text);
  }
}

void json_value_member(json_writer* writer, std::string_view key, const report_value& value) {
  switch (value.kind) {
    case value_integer:
      json_key(writer, key);
      json_integer(writer, value.integer);
      break;
    case value_real:
      json_key(writer, key);
      json_real(writer, value.real);
      break;
    case value_text:
      json_text_member(writer, key, value.text);
      break;
    case value_integer_list:
      json_key(writer, key);
      json_begin_list(writer);
      for (int32_t k = 0; k < value.count; ++k) json_integer(writer, value.integers[k]);
      json_end(writer);
      break;
    case value_text_list: {
      json_key(writer, key);
      json_begin_list(writer);
      int32_t all_utf8 = 1;
      for (int32_t k = 0; k < value.count; ++k) all_utf8 &= json_string(writer, value.texts[k]);
      json_end(writer);
      if (!all_utf8) {
        json_key(writer, std::string(key) + "_hex");
        json_begin_list(writer);
        for (int32_t k = 0; k < value.count; ++k) {
          if (text_is_utf8(value.texts[k])) {
            json_null(writer);
          } else {
            json_hex(writer, value.texts[k]);
          }
        }
        json_end(writer);
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace korrin
