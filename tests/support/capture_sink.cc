#include "support/capture_sink.h"

#include <cstdio>
#include <stdexcept>

#include "scan/scan_file.h"

namespace korrin::testing {
namespace {

std::string text_of(const text_span& span) {
  return span.at != nullptr
             ? std::string(reinterpret_cast<const char*>(span.at), static_cast<size_t>(span.size))
             : std::string();
}

}  // namespace

std::vector<captured_value> capture_values(const report_value* values, int32_t count) {
  std::vector<captured_value> copied;
  for (int32_t i = 0; i < count; ++i) {
    const report_value& v = values[i];
    captured_value c;
    c.name = v.name != nullptr ? v.name : "";
    c.kind = v.kind;
    c.integer = v.integer;
    c.real = v.real;
    c.text = text_of(v.text);
    if (v.kind == value_integer_list) c.integers.assign(v.integers, v.integers + v.count);
    if (v.kind == value_real_list) c.reals.assign(v.reals, v.reals + v.count);
    if (v.kind == value_text_list) {
      for (int32_t j = 0; j < v.count; ++j) c.texts.push_back(text_of(v.texts[j]));
    }
    copied.push_back(std::move(c));
  }
  return copied;
}

namespace {

capture* capture_of(report_sink* sink) { return static_cast<capture*>(sink->context); }

void on_begin(report_sink* sink, const char* name, int32_t opened) {
  capture_of(sink)->begun.push_back(name);
  capture_of(sink)->opened.push_back(opened);
  capture_of(sink)->calls.push_back("begin");
}

void on_finding(report_sink* sink, const finding& found) {
  captured_finding c;
  c.code = found.code->name;
  c.entry = found.code;
  c.severity = found.code->severity;
  c.offset = found.offset;
  c.length = found.length;
  c.stream_number = found.stream_number;
  c.serial = found.serial;
  c.has_page = found.has_page;
  c.sequence = found.sequence;
  c.granule = found.granule;
  c.values = capture_values(found.values, found.value_count);
  c.text = text_of(found.text);
  capture_of(sink)->findings.push_back(std::move(c));
  capture_of(sink)->calls.push_back("finding");
}

void on_stream(report_sink* sink, const stream_report& stream) {
  captured_stream c;
  c.stream_number = stream.stream_number;
  c.serial = stream.serial;
  c.type = stream.type != nullptr ? stream.type : "";
  c.offset = stream.offset;
  c.fields = capture_values(stream.fields, stream.field_count);
  capture_of(sink)->streams.push_back(std::move(c));
  capture_of(sink)->calls.push_back("stream");
}

void on_end(report_sink* sink, const file_report& file) {
  file_report kept = file;
  kept.fields = nullptr;
  capture_of(sink)->files.push_back(kept);
  capture_of(sink)->file_fields.push_back(capture_values(file.fields, file.field_count));
  capture_of(sink)->calls.push_back("end");
}

}  // namespace

report_sink capture_sink(capture* into) {
  report_sink sink;
  sink.begin_file = on_begin;
  sink.on_finding = on_finding;
  sink.end_stream = on_stream;
  sink.end_file = on_end;
  sink.context = into;
  return sink;
}

capture capture_scan(const std::vector<unsigned char>& content, const std::string& name) {
  // fmemopen wants a writable, non-null buffer even for no bytes at all.
  std::vector<unsigned char> copy(content);
  copy.push_back(0);
  std::FILE* input = fmemopen(copy.data(), content.size(), "rb");
  if (input == nullptr) throw std::runtime_error("cannot set up a scan");
  capture c;
  report_sink sink = capture_sink(&c);
  scan_stream(input, name.c_str(), &sink);
  std::fclose(input);
  return c;
}

capture capture_decoding_scan(const std::string& path, const stream_codecs* codecs,
                              decode_request* request) {
  capture c;
  report_sink sink = capture_sink(&c);
  sink.codecs = codecs;
  comment_keeping keeping;
  keeping.decode = request;
  sink.keeping = &keeping;
  scan_file(path.c_str(), &sink);
  return c;
}

const captured_value* find_value(const std::vector<captured_value>& values,
                                 const std::string& name) {
  for (const captured_value& v : values)
    if (v.name == name) return &v;
  return nullptr;
}

finding as_finding(const captured_finding& c) {
  finding f;
  f.code = c.entry;
  f.offset = c.offset;
  f.length = c.length;
  f.stream_number = c.stream_number;
  f.serial = c.serial;
  f.has_page = c.has_page;
  f.sequence = c.sequence;
  f.granule = c.granule;
  f.text = text_span{reinterpret_cast<const unsigned char*>(c.text.data()),
                     static_cast<int64_t>(c.text.size())};
  return f;
}

std::vector<captured_finding> flaws_of(const capture& c) {
  std::vector<captured_finding> flaws;
  for (const captured_finding& f : c.findings)
    if (f.severity != severity_info) flaws.push_back(f);
  return flaws;
}

}  // namespace korrin::testing
