/*
 * Builds findings and named values that own their bytes, then lays pointer-and-count records over
 * them for reporting. A check appends values and findings to its result; view_values then turns
 * one list of values into views, and view_finding joins those views to their finding. The records
 * copy no text or lists, so changing the owned values after the views are made can leave pointers
 * dangling.
 */
#include "rules/extended_result.h"

#include <cstdarg>
#include <cstdio>
#include <string_view>
#include <utility>

namespace korrin {

// Like the other appenders, stores the name pointer itself, so the name must outlive the value,
// and sets the kind by which view_values picks the member to read.
void add_integer(std::vector<owned_value>* values, const char* name, int64_t integer) {
  owned_value v;
  v.name = name;
  v.kind = value_integer;
  v.integer = integer;
  values->push_back(std::move(v));
}

void add_real(std::vector<owned_value>* values, const char* name, double real) {
  owned_value v;
  v.name = name;
  v.kind = value_real;
  v.real = real;
  values->push_back(std::move(v));
}

void add_text(std::vector<owned_value>* values, const char* name, std::string text) {
  owned_value v;
  v.name = name;
  v.kind = value_text;
  v.text = std::move(text);
  values->push_back(std::move(v));
}

void add_integer_list(std::vector<owned_value>* values, const char* name,
                      std::vector<int64_t> integers) {
  owned_value v;
  v.name = name;
  v.kind = value_integer_list;
  v.integers = std::move(integers);
  values->push_back(std::move(v));
}

void add_text_list(std::vector<owned_value>* values, const char* name,
                   std::vector<std::string> texts) {
  owned_value v;
  v.name = name;
  v.kind = value_text_list;
  v.texts = std::move(texts);
  values->push_back(std::move(v));
}

// Compares names by content, not by pointer, and returns the first match if a name was added
// twice. The pointer is into the vector, so a later append may invalidate it.
const owned_value* find_owned_value(const std::vector<owned_value>& values, const char* name) {
  for (const owned_value& v : values) {
    if (std::string_view(v.name) == name) return &v;
  }
  return nullptr;
}

extended_finding& add_finding(extended_result* result, extended_code code, int64_t offset,
                              std::string text) {
  extended_finding& f = result->findings.emplace_back();
  f.code = &code_entry(code);
  f.offset = offset;
  f.text = std::move(text);
  return f;
}

std::string text_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The measuring call uses up args, so the writing call needs its own copy of the argument list.
  va_list again;
  va_copy(again, args);
  const int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out;
  // A negative size means formatting failed; that gives an empty string, as does empty output.
  if (size > 0) {
    out.resize(static_cast<size_t>(size));
    // C++17 strings keep room for the terminator written here.
    std::vsnprintf(out.data(), static_cast<size_t>(size) + 1, format, again);
  }
  va_end(again);
  return out;
}

namespace {

text_span span_of(const std::string& s) {
  return text_span{reinterpret_cast<const unsigned char*>(s.data()),
                   static_cast<int64_t>(s.size())};
}

}  // namespace

void view_values(const std::vector<owned_value>& owned, value_views* views) {
  // Refilling views ends the life of records made from their earlier contents.
  views->values.clear();
  views->lists.clear();
  for (const owned_value& v : owned) {
    if (v.kind == value_text_list) {
      std::vector<text_span> spans;
      spans.reserve(v.texts.size());
      for (const std::string& s : v.texts) spans.push_back(span_of(s));
      views->lists.push_back(std::move(spans));
    }
  }
  // Counts text lists only, in the same order as the first pass: for an integer, a text list, a
  // real and a text list, the two text lists take lists[0] and lists[1].
  size_t list = 0;
  for (const owned_value& v : owned) {
    report_value r;
    r.name = v.name;
    r.kind = v.kind;
    switch (v.kind) {
      case value_integer:
        r.integer = v.integer;
        break;
      case value_real:
        r.real = v.real;
        break;
      case value_text:
        r.text = span_of(v.text);
        break;
      case value_integer_list:
        r.integers = v.integers.data();
        r.count = static_cast<int32_t>(v.integers.size());
        break;
      case value_text_list:
        r.texts = views->lists[list].data();
        r.count = static_cast<int32_t>(views->lists[list].size());
        ++list;
        break;
      default:
        break;
    }
    views->values.push_back(r);
  }
}

// The views must already have been filled from found.values, since nothing here checks that they
// match.
finding view_finding(const extended_finding& found, const value_views& views, int32_t stream_number,
                     uint32_t serial) {
  finding f;
  f.code = found.code;
  f.offset = found.offset;
  f.stream_number = stream_number;
  // Stream number 0 means no stream, so whatever serial was passed is dropped.
  f.serial = stream_number != 0 ? serial : 0;
  f.values = views.values.data();
  f.value_count = static_cast<int32_t>(views.values.size());
  f.text = span_of(found.text);
  return f;
}

}  // namespace korrin
