#include "korrin_check/json_writer.h"

#include <cstring>

#include "korrin_check/json.h"

namespace korrin {
namespace {

// The length of the start of the bytes that a JSON string holds as they
// stand: printable ASCII other than '"' and '\\', which need no escape and
// no check of their UTF-8. Eight bytes are tested at a time: a word holds
// no other byte when no byte has its high bit set, none is below 0x20, and
// none equals '"' or '\\' (a byte is zero exactly where (v - 1) & ~v has
// its high bit, and below n where (v - n) & ~v has; a borrow can flag a
// byte above one that is flagged rightly, never a word that holds none).
size_t plain_length(const char* at, size_t size) {
  constexpr uint64_t ones = 0x0101010101010101;
  constexpr uint64_t highs = 0x8080808080808080;
  size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    uint64_t v;
    std::memcpy(&v, at + i, 8);
    const uint64_t quote = v ^ (ones * '"');
    const uint64_t backslash = v ^ (ones * '\\');
    const uint64_t flagged = (v | ((v - ones * 0x20) & ~v) | ((quote - ones) & ~quote) |
                              ((backslash - ones) & ~backslash)) &
                             highs;
    if (flagged != 0) break;
  }
  for (; i < size; ++i) {
    const unsigned char b = static_cast<unsigned char>(at[i]);
    if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
  }
  return i;
}

// What the next item is written after: its separator, or nothing when it
// is the value of the key just written or stands alone.
std::string_view take_separator(json_writer* writer) {
  if (writer->after_key) {
    writer->after_key = 0;
    return {};
  }
  if (writer->depth == 0) return {};
  json_writer::open_container& open = writer->open[writer->depth - 1];
  return open.items++ == 0 ? open.layout->first : open.layout->next;
}

void begin_item(json_writer* writer) {
  const std::string_view separator = take_separator(writer);
  if (separator.size() == 1) {
    writer->out->push_back(separator[0]);
  } else if (!separator.empty()) {
    writer->out->append(separator);
  }
}

// The bytes as a JSON string after separator, with whatever follows it (a
// key's colon). Returns 1 when the bytes were well-formed UTF-8, else 0.
// Most strings are short and plain (keys, codes, words): they are gathered
// with their separator and colon for a single append. Longer plain ones are
// copied whole; the rest (a byte to escape, or one above 0x7F, whose UTF-8
// is checked) are written by append_json_string.
int32_t append_string(json_writer* writer, std::string_view separator, std::string_view text,
                      std::string_view after) {
  std::string* out = writer->out;
  constexpr size_t short_size = 64;
  if (separator.size() + text.size() + after.size() + 2 <= short_size) {
    char gathered[short_size];
    size_t n = 0;
    // memcpy, not a loop of stores, which the compiler widens past what
    // it can prove fits. An empty view may have no bytes at all.
    if (!separator.empty()) std::memcpy(gathered, separator.data(), separator.size());
    n = separator.size();
    gathered[n++] = '"';
    size_t i = 0;
    for (; i < text.size(); ++i) {
      const unsigned char b = static_cast<unsigned char>(text[i]);
      if (b < 0x20 || b >= 0x80 || b == '"' || b == '\\') break;
      gathered[n++] = static_cast<char>(b);
    }
    if (i == text.size()) {
      gathered[n++] = '"';
      if (!after.empty()) std::memcpy(gathered + n, after.data(), after.size());
      n += after.size();
      out->append(gathered, n);
      return 1;
    }
  }
  const size_t plain = plain_length(text.data(), text.size());
  out->append(separator);
  if (plain == text.size()) {
    out->push_back('"');
    out->append(text);
    out->push_back('"');
    out->append(after);
    return 1;
  }
  const int32_t well_formed =
      append_json_string(out, text_span{reinterpret_cast<const unsigned char*>(text.data()),
                                        static_cast<int64_t>(text.size())});
  out->append(after);
  return well_formed;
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

void json_key(json_writer* writer, json_name key) {
  const std::string_view separator = take_separator(writer);
  const std::string_view colon =
      writer->depth > 0 ? writer->open[writer->depth - 1].layout->colon : "";
  constexpr size_t short_size = 64;
  if (separator.size() + key.text.size() + colon.size() + 2 <= short_size) {
    char gathered[short_size];
    size_t n = 0;
    // memcpy, not a loop of stores, which the compiler widens past what
    // it can prove fits. An empty view may have no bytes at all.
    if (!separator.empty()) std::memcpy(gathered, separator.data(), separator.size());
    n = separator.size();
    gathered[n++] = '"';
    for (const char c : key.text) gathered[n++] = c;
    gathered[n++] = '"';
    for (const char c : colon) gathered[n++] = c;
    writer->out->append(gathered, n);
  } else {
    writer->out->append(separator);
    writer->out->push_back('"');
    writer->out->append(key.text);
    writer->out->push_back('"');
    writer->out->append(colon);
  }
  writer->after_key = 1;
}

void json_key_text(json_writer* writer, std::string_view key) {
  const std::string_view separator = take_separator(writer);
  append_string(writer, separator, key,
                writer->depth > 0 ? writer->open[writer->depth - 1].layout->colon : "");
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
  const std::string_view separator = take_separator(writer);
  return append_string(
      writer, separator,
      std::string_view(reinterpret_cast<const char*>(text.at), static_cast<size_t>(text.size)), "");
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
  json_key_text(writer, key);
  if (!json_string(writer, text)) {
    json_key_text(writer, std::string(key) + "_hex");
    json_hex(writer, text);
  }
}

void json_value_member(json_writer* writer, std::string_view key, const report_value& value) {
  switch (value.kind) {
    case value_integer:
      json_key_text(writer, key);
      json_integer(writer, value.integer);
      break;
    case value_real:
      json_key_text(writer, key);
      json_real(writer, value.real);
      break;
    case value_text:
      json_text_member(writer, key, value.text);
      break;
    case value_integer_list:
      json_key_text(writer, key);
      json_begin_list(writer);
      for (int32_t k = 0; k < value.count; ++k) json_integer(writer, value.integers[k]);
      json_end(writer);
      break;
    case value_real_list:
      json_key_text(writer, key);
      json_begin_list(writer);
      for (int32_t k = 0; k < value.count; ++k) json_real(writer, value.reals[k]);
      json_end(writer);
      break;
    case value_text_list: {
      json_key_text(writer, key);
      json_begin_list(writer);
      int32_t all_utf8 = 1;
      for (int32_t k = 0; k < value.count; ++k) all_utf8 &= json_string(writer, value.texts[k]);
      json_end(writer);
      if (!all_utf8) {
        json_key_text(writer, std::string(key) + "_hex");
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
