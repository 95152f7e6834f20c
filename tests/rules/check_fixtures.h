// Opus streams for the extended checks' tests, and a run of one check
// through the capturing sink: comments kept as strings, viewed by the facts,
// so each case shows the bytes it is about; what the check reports and adds
// comes back copied.
#ifndef KORRIN_TESTS_RULES_CHECK_FIXTURES_H_
#define KORRIN_TESTS_RULES_CHECK_FIXTURES_H_

#include <functional>
#include <string>
#include <vector>

#include "report/opus_facts.h"
#include "report/sink.h"
#include "rules/stream_additions.h"
#include "support/capture_sink.h"

namespace korrin::testing {

inline text_span span(const std::string& s) {
  return text_span{reinterpret_cast<const unsigned char*>(s.data()),
                   static_cast<int64_t>(s.size())};
}

// An Opus stream's end record as the checks read it: its number and
// serial, its facts, and the comments they view (of strings the test keeps).
struct stream_fixture {
  int32_t stream_number = 1;
  uint32_t serial = 0x1234;
  int32_t opus = 1;  // 0: a stream of another type, which carries no facts
  opus_facts facts;
  std::vector<text_span> comments;
};

// Stream 1: a parsed stereo family-0 header with the gain given, and a
// comment header holding comments (which must outlive the fixture).
inline stream_fixture facts_with(const std::vector<std::string>& comments, int32_t gain = 0) {
  stream_fixture f;
  f.facts.analysed = 1;
  f.facts.has_id_header = 1;
  f.facts.channels = 2;
  f.facts.output_gain_q78 = gain;
  f.facts.stream_count = 1;
  f.facts.coupled_count = 1;
  f.facts.has_comments = 1;
  for (const std::string& c : comments) f.comments.push_back(span(c));
  f.facts.id_header_offset = 0;
  f.facts.comment_header_offset = 47;
  return f;
}

inline void set_mapping(opus_facts* facts, const std::vector<int32_t>& mapping) {
  facts->channel_mapping_count = static_cast<int32_t>(mapping.size());
  for (size_t i = 0; i < mapping.size(); ++i) facts->channel_mapping[i] = mapping[i];
}

// What one check reported about a stream and added to its record, copied.
struct checked {
  int32_t result = 0;  // the check's own
  std::vector<captured_finding> findings;
  std::vector<captured_value> fields;
  int32_t has_comments = 0;
  std::vector<std::string> comments;  // as shown
};

using stream_check =
    std::function<int32_t(const stream_report& stream, report_sink* sink, stream_additions* added)>;

// Runs check on the fixture's record (of type "opus" and with its facts,
// or of type "vorbis" without) through a capturing sink.
inline checked run_check(stream_fixture fixture, const stream_check& check) {
  fixture.facts.comments = fixture.comments.data();
  fixture.facts.comment_count = static_cast<int32_t>(fixture.comments.size());
  stream_report stream;
  stream.stream_number = fixture.stream_number;
  stream.serial = fixture.serial;
  stream.type = fixture.opus ? "opus" : "vorbis";
  stream.offset = 0;
  stream.opus = fixture.opus ? &fixture.facts : nullptr;
  capture found;
  report_sink sink = capture_sink(&found);
  stream_additions added;
  checked r;
  r.result = check(stream, &sink, &added);
  r.findings = found.findings;
  r.fields = capture_values(added.fields.data(), static_cast<int32_t>(added.fields.size()));
  r.has_comments = added.has_comments;
  for (const text_span& c : added.comments) {
    r.comments.push_back(
        c.size > 0 ? std::string(reinterpret_cast<const char*>(c.at), static_cast<size_t>(c.size))
                   : std::string());
  }
  return r;
}

// The codes of the findings, in order.
inline std::vector<std::string> codes_of(const checked& r) {
  std::vector<std::string> codes;
  for (const captured_finding& f : r.findings) codes.push_back(f.code);
  return codes;
}

inline const captured_value* field_of(const checked& r, const char* name) {
  return find_value(r.fields, name);
}

}  // namespace korrin::testing

#endif  // KORRIN_TESTS_RULES_CHECK_FIXTURES_H_
