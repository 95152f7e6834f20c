// Short forms for the values a finding carries, so a call site names each
// value beside the format it fills.
#ifndef KORRIN_REPORT_VALUES_H_
#define KORRIN_REPORT_VALUES_H_

#include <cstdint>
#include <cstring>

#include "report/finding.h"

namespace korrin {

inline report_value integer_value(const char* name, int64_t integer) {
  report_value v;
  v.name = name;
  v.kind = value_integer;
  v.integer = integer;
  return v;
}

inline report_value real_value(const char* name, double real) {
  report_value v;
  v.name = name;
  v.kind = value_real;
  v.real = real;
  return v;
}

// size bytes at at; they need not end in NUL.
inline report_value text_value(const char* name, const void* at, int64_t size) {
  report_value v;
  v.name = name;
  v.kind = value_text;
  v.text = text_span{static_cast<const unsigned char*>(at), size};
  return v;
}

// A NUL-terminated string, without its NUL; null gives an empty text.
inline report_value text_value(const char* name, const char* text) {
  return text_value(name, text, text != nullptr ? static_cast<int64_t>(std::strlen(text)) : 0);
}

inline report_value integer_list_value(const char* name, const int64_t* integers, int32_t count) {
  report_value v;
  v.name = name;
  v.kind = value_integer_list;
  v.integers = integers;
  v.count = count;
  return v;
}

// count reals at reals; JSON writes one that is not finite as null, as it
// does a real_value.
inline report_value real_list_value(const char* name, const double* reals, int32_t count) {
  report_value v;
  v.name = name;
  v.kind = value_real_list;
  v.reals = reals;
  v.count = count;
  return v;
}

inline report_value text_list_value(const char* name, const text_span* texts, int32_t count) {
  report_value v;
  v.name = name;
  v.kind = value_text_list;
  v.texts = texts;
  v.count = count;
  return v;
}

// The finding with the values attached; values must outlive the sink call.
template <int32_t count>
finding with_values(finding found, const report_value (&values)[count]) {
  found.values = values;
  found.value_count = count;
  return found;
}

// A finding of the code given, and nothing else set; its severity is the
// code's.
inline finding make_finding(const code_info& code) {
  finding found;
  found.code = &code;
  return found;
}

inline finding make_finding(report_code id) { return make_finding(code_entry(id)); }

}  // namespace korrin

#endif  // KORRIN_REPORT_VALUES_H_
