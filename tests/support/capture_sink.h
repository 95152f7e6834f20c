// A report sink that keeps everything a scan hands it, copied, so tests can
// look at findings and stream ends as data after the scan.
#ifndef KORRIN_TESTS_SUPPORT_CAPTURE_SINK_H_
#define KORRIN_TESTS_SUPPORT_CAPTURE_SINK_H_

#include <cstdint>
#include <string>
#include <vector>

#include "report/finding.h"
#include "report/sink.h"

namespace korrin::testing {

struct captured_value {
  std::string name;
  int32_t kind = value_integer;
  int64_t integer = 0;
  double real = 0;
  std::string text;
  std::vector<int64_t> integers;
  std::vector<std::string> texts;
  std::vector<double> reals;
};

struct captured_finding {
  std::string code;                  // the code's name, to compare as a string
  const code_info* entry = nullptr;  // the code's entry
  int32_t severity = severity_info;  // the entry's
  int64_t offset = -1;
  int64_t length = -1;
  int32_t stream_number = 0;
  uint32_t serial = 0;
  int32_t has_page = 0;
  int32_t sequence = 0;
  int64_t granule = 0;
  std::vector<captured_value> values;
  std::string text;
};

struct captured_stream {
  int32_t stream_number = 0;
  uint32_t serial = 0;
  std::string type;
  int64_t offset = -1;
  std::vector<captured_value> fields;
};

// Everything one sink received, in order of arrival within each list.
struct capture {
  std::vector<std::string> begun;  // file names given to begin_file
  std::vector<int32_t> opened;     // and whether each was opened
  std::vector<captured_finding> findings;
  std::vector<captured_stream> streams;
  // As end_file received them, but for their fields, which are kept in
  // file_fields (fields is left null).
  std::vector<file_report> files;
  std::vector<std::vector<captured_value>> file_fields;
  // Every call in order: "begin", "finding", "stream", "end".
  std::vector<std::string> calls;
};

// A sink that appends to *into, which must outlive it.
report_sink capture_sink(capture* into);

// Scans the bytes in memory as a file called name into a fresh capture.
capture capture_scan(const std::vector<unsigned char>& content,
                     const std::string& name = "input.opus");

// Scans the file at path into a fresh capture, with the streams' analysers
// from codecs and their decode asked for with request (korrin-check's
// --decode).
capture capture_decoding_scan(const std::string& path, const stream_codecs* codecs,
                              decode_request* request);

// Copies of count values (a finding's, a record's fields).
std::vector<captured_value> capture_values(const report_value* values, int32_t count);

// The value or field called name, or null.
const captured_value* find_value(const std::vector<captured_value>& values,
                                 const std::string& name);

// The captured finding as a finding (values left out), for the checks of
// support/finding_checks.h; valid while c is.
finding as_finding(const captured_finding& c);

// The findings of the capture with severity warning or error, in order.
std::vector<captured_finding> flaws_of(const capture& c);

}  // namespace korrin::testing

#endif  // KORRIN_TESTS_SUPPORT_CAPTURE_SINK_H_
