/*
 * Takes user comments apart and shortens them as byte spans. Splitting and wrapping give views
 * into the caller's bytes, which must outlive them; the helpers that return a string copy. A
 * prefix is measured first and copied second, so a caller that needs only a view can use the size
 * alone.
 */
#include "rules/comment_field.h"

#include <cstring>

#include "base/utf8.h"

namespace korrin {

int32_t split_comment(const text_span& comment, text_span* name, text_span* value) {
  *name = text_span{};
  *value = text_span{};
  if (comment.at == nullptr || comment.size <= 0) return 0;
  const void* eq = std::memchr(comment.at, '=', static_cast<size_t>(comment.size));
  if (eq == nullptr) return 0;
  // The first "=" splits, so "A=b=c" has the value "b=c", and "=x" has an empty name but still
  // returns 1.
  const int64_t at = static_cast<const unsigned char*>(eq) - comment.at;
  *name = text_span{comment.at, at};
  *value = text_span{comment.at + at + 1, comment.size - at - 1};
  return 1;
}

bool field_name_is(const text_span& name, std::string_view expected) {
  if (name.size != static_cast<int64_t>(expected.size())) return false;
  for (int64_t i = 0; i < name.size; ++i) {
    unsigned char c = name.at[i];
    // Only name is folded, so a lower-case letter in expected can never match.
    if (c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    if (c != static_cast<unsigned char>(expected[static_cast<size_t>(i)])) return false;
  }
  return true;
}

std::string span_text(const text_span& span) {
  if (span.at == nullptr || span.size <= 0) return std::string();
  return std::string(reinterpret_cast<const char*>(span.at), static_cast<size_t>(span.size));
}

text_span span_of_string(const char* text) {
  return text_span{reinterpret_cast<const unsigned char*>(text),
                   static_cast<int64_t>(std::strlen(text))};
}

int64_t span_prefix_size(const text_span& span, int64_t limit) {
  if (span.at == nullptr || span.size <= 0 || limit <= 0) return 0;
  if (span.size <= limit) return span.size;
  int64_t end = 0;
  while (end < limit) {
    // The sequence is read against the whole span, not limit, so one that crosses the cut is still
    // recognised: with limit 256, three bytes starting at 255 would end at 258, and the result is
    // 255.
    const utf8_sequence sequence = utf8_sequence_at(span.at + end, span.size - end);
    if (sequence.fault != utf8_well_formed) {
      ++end;  // a byte that is not UTF-8 is kept as it is
    } else if (end + sequence.size > limit) {
      break;
    } else {
      end += sequence.size;
    }
  }
  return end;
}

std::string span_prefix(const text_span& span, int64_t limit) {
  return span_text(text_span{span.at, span_prefix_size(span, limit)});
}

}  // namespace korrin
