// What korrin-check's extended checks return for one stream or one file:
// findings and named values that own their bytes, and the views that turn
// them into the report layer's records (which own nothing) for a sink call.
#ifndef KORRIN_RULES_EXTENDED_RESULT_H_
#define KORRIN_RULES_EXTENDED_RESULT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "report/finding.h"
#include "rules/extended_codes.h"

namespace korrin {

// A report_value that owns its text and lists. name is a constant.
struct owned_value {
  const char* name = nullptr;
  int32_t kind = value_integer;
  int64_t integer = 0;
  double real = 0;
  std::string text;
  std::vector<int64_t> integers;
  std::vector<std::string> texts;
};

// One finding of an extended check. text is the whole message, with its own
// "WARNING: " lead-in where it is a warning and its line end; offset is the
// byte offset of the page that ends the header the finding is about, or -1.
struct extended_finding {
  const code_info* code = nullptr;  // the entry in extended_codes; never null once added
  int64_t offset = -1;
  std::string text;
  std::vector<owned_value> values;
};

// Everything the checks of one stream (or one file) produce.
struct extended_result {
  std::vector<extended_finding> findings;
  // Fields for the stream's (or the file's) record, in the order given.
  std::vector<owned_value> fields;
  // The stream's comments as korrin-check shows them, in header order, in
  // place of the raw list: a cover picture as its summary, a long comment
  // cut short (see comment_display.h). Empty when has_comments is 0.
  int32_t has_comments = 0;
  std::vector<std::string> comments;
};

// Appenders; each copies what it is given.
void add_integer(std::vector<owned_value>* values, const char* name, int64_t integer);
void add_real(std::vector<owned_value>* values, const char* name, double real);
void add_text(std::vector<owned_value>* values, const char* name, std::string text);
void add_integer_list(std::vector<owned_value>* values, const char* name,
                      std::vector<int64_t> integers);
void add_text_list(std::vector<owned_value>* values, const char* name,
                   std::vector<std::string> texts);

// The owned value by name, or null.
const owned_value* find_owned_value(const std::vector<owned_value>& values, const char* name);

// Appends a finding of code (its severity is the code's) with its offset
// and text, and returns it for its values; the reference stays valid until
// the next finding is added.
extended_finding& add_finding(extended_result* result, extended_code code, int64_t offset,
                              std::string text);

// printf into a string. Keep the format a literal at the call site.
std::string text_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// report_value views of a list of owned values. Valid while both the owned
// values and the views stay unchanged and alive.
struct value_views {
  std::vector<report_value> values;
  std::vector<std::vector<text_span>> lists;  // one per text list
};
void view_values(const std::vector<owned_value>& owned, value_views* views);

// A finding record over found and its value views, for the stream given
// (0 for none). Valid while found and views are.
finding view_finding(const extended_finding& found, const value_views& views, int32_t stream_number,
                     uint32_t serial);

}  // namespace korrin

#endif  // KORRIN_RULES_EXTENDED_RESULT_H_
