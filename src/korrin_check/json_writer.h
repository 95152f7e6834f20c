// JSON written item by item into a string, over json.h's encoder: the writer
// places every comma, colon and bracket, each object or list by the layout
// it was opened with, so a form names its records' keys and values and
// nothing of their punctuation.
#ifndef KORRIN_KORRIN_CHECK_JSON_WRITER_H_
#define KORRIN_KORRIN_CHECK_JSON_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "report/finding.h"

namespace korrin {

// The spacing of one object or list: what is written before its first item,
// between two items (the comma included), between a key and its value, and
// before its closing bracket (whether it holds any item or none).
struct json_layout {
  std::string_view first;
  std::string_view next = ",";
  std::string_view colon = ":";
  std::string_view close;
};

// No blank anywhere: {"a":1,"b":[2,3]}
inline constexpr json_layout json_compact{};
// A blank after every comma and colon, all on one line: {"a": 1, "b": 2}
inline constexpr json_layout json_spaced{"", ", ", ": ", ""};

// The objects and lists a writer holds open at once.
inline constexpr int32_t json_max_depth = 16;

// Appends to *out, which must outlive the writer; so does each layout while
// its container is open. A value or a container written with nothing open
// stands alone; in a list it is the next item; in an object it must follow
// its key. A writer may be left with containers open, and its text taken up
// by another part of the output.
struct json_writer {
  std::string* out = nullptr;
  struct open_container {
    const json_layout* layout = nullptr;
    char closer = 0;    // '}' or ']'
    int32_t items = 0;  // members of an object, values of a list
  };
  open_container open[json_max_depth] = {};
  int32_t depth = 0;
  int32_t after_key = 0;  // a key was written; its value comes next
};

// Opens an object or a list as the next item. Returns 0, or -1 (writing
// nothing) when json_max_depth containers are open already.
int32_t json_begin_object(json_writer* writer, const json_layout& layout = json_compact);
int32_t json_begin_list(json_writer* writer, const json_layout& layout = json_compact);

// Closes the innermost open object or list. Returns 0, or -1 (writing
// nothing) when none is open.
int32_t json_end(json_writer* writer);

// A key spelt out in the program, checked as the program is compiled to
// need no escape (printable ASCII other than '"' and '\\'), so that it is
// copied as it stands: a misspelt key does not compile.
struct json_name {
  template <size_t size>
  consteval json_name(const char (&literal)[size]) : text(literal, size - 1) {
    for (const char c : text) {
      if (c < 0x20 || c > 0x7E || c == '"' || c == '\\') throw "a key that needs an escape";
    }
  }
  std::string_view text;
};

// The key of the open object's next member; its value is written next.
void json_key(json_writer* writer, json_name key);
// The same for a key known only as the program runs (a value's name),
// written as any JSON string is (see append_json_string).
void json_key_text(json_writer* writer, std::string_view key);

void json_null(json_writer* writer);
void json_bool(json_writer* writer, int32_t value);
void json_integer(json_writer* writer, int64_t value);
// The shortest form that reads back as the same double; null for an
// infinity or NaN.
void json_real(json_writer* writer, double value);
// The bytes as a JSON string, ill-formed UTF-8 replaced (append_json_string).
// Returns 1 when the bytes were well-formed UTF-8, else 0.
int32_t json_string(json_writer* writer, text_span text);
int32_t json_string(json_writer* writer, const char* text);
// The bytes as a string of lower-case hex digits, two a byte.
void json_hex(json_writer* writer, text_span text);
// A value already encoded as JSON (by the functions above, into a string of
// its own), copied as it stands.
void json_encoded(json_writer* writer, std::string_view json);

// A text member: KEY with the text as a string and, when the text is not
// well-formed UTF-8, KEY_hex with its raw bytes, so nothing of it is lost.
void json_text_member(json_writer* writer, std::string_view key, text_span text);

// A report value as the member KEY: an integer, a real (null for an
// infinity or NaN), a text member, a list of integers, or a list of texts;
// beside a list with any text that is not UTF-8, KEY_hex lists the raw bytes
// of each such text and null for the others, in the same places. A value of
// another kind writes nothing, not even its key.
void json_value_member(json_writer* writer, std::string_view key, const report_value& value);

}  // namespace korrin

#endif  // KORRIN_KORRIN_CHECK_JSON_WRITER_H_
