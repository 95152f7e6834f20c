#include "rules/comment_field.h"

#include <cstring>

namespace korrin {
namespace {

bool in(unsigned char b, unsigned char low, unsigned char high) { return b >= low && b <= high; }

// The length of the well-formed sequence at s (n bytes left), or 0.
int64_t sequence_at(const unsigned char* s, int64_t n) {
  auto tail = [](unsigned char b) { return in(b, 0x80, 0xBF); };
  const unsigned char b = s[0];
  if (b < 0x80) return 1;
  if (in(b, 0xC2, 0xDF)) return n >= 2 && tail(s[1]) ? 2 : 0;
  if (in(b, 0xE0, 0xEF)) {
    if (n < 3 || !tail(s[2])) return 0;
    if (b == 0xE0) return in(s[1], 0xA0, 0xBF) ? 3 : 0;
    if (b == 0xED) return in(s[1], 0x80, 0x9F) ? 3 : 0;
    return tail(s[1]) ? 3 : 0;
  }
  if (in(b, 0xF0, 0xF4)) {
    if (n < 4 || !tail(s[2]) || !tail(s[3])) return 0;
    if (b == 0xF0) return in(s[1], 0x90, 0xBF) ? 4 : 0;
    if (b == 0xF4) return in(s[1], 0x80, 0x8F) ? 4 : 0;
    return tail(s[1]) ? 4 : 0;
  }
  return 0;
}

}  // namespace

int32_t split_comment(const text_span& comment, text_span* name, text_span* value) {
  *name = text_span{};
  *value = text_span{};
  if (comment.at == nullptr || comment.size <= 0) return 0;
  const void* eq = std::memchr(comment.at, '=', static_cast<size_t>(comment.size));
  if (eq == nullptr) return 0;
  const int64_t at = static_cast<const unsigned char*>(eq) - comment.at;
  *name = text_span{comment.at, at};
  *value = text_span{comment.at + at + 1, comment.size - at - 1};
  return 1;
}

bool field_name_is(const text_span& name, std::string_view expected) {
  if (name.size != static_cast<int64_t>(expected.size())) return false;
  for (int64_t i = 0; i < name.size; ++i) {
    unsigned char c = name.at[i];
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
    const int64_t n = sequence_at(span.at + end, span.size - end);
    if (n == 0) {
      ++end;  // a byte that is not UTF-8 is kept as it is
    } else if (end + n > limit) {
      break;
    } else {
      end += n;
    }
  }
  return end;
}

std::string span_prefix(const text_span& span, int64_t limit) {
  return span_text(text_span{span.at, span_prefix_size(span, limit)});
}

bool utf8_valid(const unsigned char* at, int64_t size) {
  int64_t p = 0;
  while (p < size) {
    const int64_t n = sequence_at(at + p, size - p);
    if (n == 0) return false;
    p += n;
  }
  return true;
}

}  // namespace korrin
