// Facts and comment lists for the extended checks' tests: comments kept as
// strings, viewed by the facts, so each case shows the bytes it is about.
#ifndef KORRIN_TESTS_RULES_CHECK_FIXTURES_H_
#define KORRIN_TESTS_RULES_CHECK_FIXTURES_H_

#include <string>
#include <vector>

#include "rules/extended_result.h"
#include "rules/stream_facts.h"

namespace korrin::testing {

inline text_span span(const std::string& s) {
  return text_span{reinterpret_cast<const unsigned char*>(s.data()),
                   static_cast<int64_t>(s.size())};
}

// Facts of stream 1: a parsed stereo family-0 header with the gain given,
// and a comment header holding comments (which must outlive the facts).
inline stream_facts facts_with(const std::vector<std::string>& comments, int32_t gain = 0) {
  stream_facts f;
  f.stream_number = 1;
  f.serial = 0x1234;
  f.has_id_header = 1;
  f.channels = 2;
  f.output_gain_q78 = gain;
  f.stream_count = 1;
  f.coupled_count = 1;
  f.has_comment_header = 1;
  for (const std::string& c : comments) f.comments.push_back(span(c));
  f.id_header_offset = 0;
  f.comment_header_offset = 47;
  return f;
}

// The codes of the result's findings, in order.
inline std::vector<std::string> codes_of(const extended_result& r) {
  std::vector<std::string> codes;
  for (const extended_finding& f : r.findings) codes.push_back(f.code->name);
  return codes;
}

inline const owned_value* field_of(const extended_result& r, const char* name) {
  return find_owned_value(r.fields, name);
}

}  // namespace korrin::testing

#endif  // KORRIN_TESTS_RULES_CHECK_FIXTURES_H_
