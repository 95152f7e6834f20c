/*
 * Builds report values over storage that the additions own: a text or list is moved into a deque,
 * and the value returned views the kept element. It also makes the checks' findings and formats
 * their texts.
 */
#include "rules/stream_additions.h"

#include <cstdarg>
#include <cstdio>
#include <utility>

#include "report/values.h"

namespace korrin {

text_span keep_text(stream_additions* added, std::string text) {
  // The view is taken after the move, from the element itself: a short string may hold its
  // characters inside the object, so a view of the argument would dangle.
  const std::string& kept = added->texts.emplace_back(std::move(text));
  return text_span{reinterpret_cast<const unsigned char*>(kept.data()),
                   static_cast<int64_t>(kept.size())};
}

report_value kept_text_value(stream_additions* added, const char* name, std::string text) {
  const text_span kept = keep_text(added, std::move(text));
  return text_value(name, kept.at, kept.size);
}

report_value kept_integer_list_value(stream_additions* added, const char* name,
                                     std::vector<int64_t> integers) {
  const std::vector<int64_t>& kept = added->integer_lists.emplace_back(std::move(integers));
  return integer_list_value(name, kept.data(), static_cast<int32_t>(kept.size()));
}

report_value kept_text_list_value(stream_additions* added, const char* name,
                                  std::vector<text_span> texts) {
  const std::vector<text_span>& kept = added->text_lists.emplace_back(std::move(texts));
  return text_list_value(name, kept.data(), static_cast<int32_t>(kept.size()));
}

finding stream_check_finding(const stream_report& stream, extended_code code, int64_t offset) {
  finding found = make_finding(code_entry(code));
  found.offset = offset;
  found.stream_number = stream.stream_number;
  // A stream number of 0 gives serial 0, whatever the report holds.
  found.serial = stream.stream_number != 0 ? stream.serial : 0;
  return found;
}

std::string text_printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The measuring pass uses up args, so the writing pass needs a copy made beforehand.
  va_list again;
  va_copy(again, args);
  // Writes nothing, only measures; a negative result (a format error) leaves the string empty.
  const int size = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string out;
  if (size > 0) {
    out.resize(static_cast<size_t>(size));
    // C++17 strings keep room for the terminator written here.
    std::vsnprintf(out.data(), static_cast<size_t>(size) + 1, format, again);
  }
  va_end(again);
  return out;
}

}  // namespace korrin
