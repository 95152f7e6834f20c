/*
 * Each scan builds a text sink over a FILE, hands it to the scanner, and takes the flawed result
 * from that sink once the scan returns. The two capturing scans write to a temporary file and read
 * it back afterwards. The streaming scan instead writes into a pipe that a second thread drains,
 * with a wrapping sink that shows each finding to an observer before the text sink gets it. Small
 * helpers supply test bytes, options and split lines.
 */
#include "robustness/in_process_scan.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "report/sink.h"
#include "scan/scan_file.h"
#include "support/page_builder.h"

namespace korrin::testing {

scan_outcome scan_in_process(const std::vector<unsigned char>& content, const std::string& name) {
  // fmemopen wants a writable, non-null buffer even for no bytes at all.
  std::vector<unsigned char> copy(content);
  // The extra byte keeps data() non-null for empty content; the length given to fmemopen is still
  // content.size(), so the scan does not read it.
  copy.push_back(0);
  std::FILE* input = fmemopen(copy.data(), content.size(), "rb");
  std::FILE* capture = std::tmpfile();
  if (input == nullptr || capture == nullptr) throw std::runtime_error("cannot set up a scan");
  scan_outcome outcome;
  text_sink_state state;
  state.out = capture;
  report_sink sink = text_sink(&state);
  scan_stream(input, name.c_str(), &sink);
  outcome.flawed = sink.file_flawed;
  std::fclose(input);
  // A stream that was just written must be repositioned before it is read, and the report is
  // wanted from its start.
  std::rewind(capture);
  outcome.out = read_to_end(capture);
  std::fclose(capture);
  return outcome;
}

scan_options read_ahead_always(int32_t readers, int32_t chunks) {
  scan_options options;
  options.read_ahead_threads = readers;
  options.read_ahead_min_size = 0;
  options.read_ahead_block_chunks = chunks;
  return options;
}

scan_outcome scan_file_in_process(const std::string& path, const scan_options& options) {
  std::FILE* capture = std::tmpfile();
  if (capture == nullptr) throw std::runtime_error("cannot set up a scan");
  scan_outcome outcome;
  text_sink_state state;
  state.out = capture;
  report_sink sink = text_sink(&state);
  scan_file(path.c_str(), &sink, options);
  outcome.flawed = sink.file_flawed;
  std::rewind(capture);
  outcome.out = read_to_end(capture);
  std::fclose(capture);
  return outcome;
}

namespace {

// korrin's text sink with a look at each finding on the way.
struct watched_text {
  report_sink text;
  // Borrowed from the caller, so the function must outlive the scan.
  const std::function<void(const finding& found)>* watch = nullptr;
};

void watched_begin(report_sink* sink, const char* name, int32_t opened) {
  watched_text* w = static_cast<watched_text*>(sink->context);
  // The inner sink is passed on, not the outer one, because the text sink's callbacks need their
  // own context.
  w->text.begin_file(&w->text, name, opened);
}

void watched_finding(report_sink* sink, const finding& found) {
  watched_text* w = static_cast<watched_text*>(sink->context);
  // An empty function, the default argument of scan_streaming, is skipped; calling it would throw.
  if (*w->watch) (*w->watch)(found);
  w->text.on_finding(&w->text, found);
}

}  // namespace

int scan_streaming(std::FILE* input, const std::string& name,
                   const std::function<void(std::FILE* output)>& sink,
                   const std::function<void(const finding& found)>& also_found) {
  int ends[2];
  if (pipe(ends) != 0) throw std::runtime_error("pipe failed");
  std::FILE* output = fdopen(ends[0], "rb");
  if (output == nullptr) throw std::runtime_error("fdopen failed");
  // The reader must run before the scan starts: a pipe holds a limited amount, and a long report
  // would block the writer with nobody draining it.
  std::thread reader([&] { sink(output); });
  std::FILE* write_end = fdopen(ends[1], "wb");
  if (write_end == nullptr) throw std::runtime_error("fdopen failed");
  text_sink_state state;
  state.out = write_end;
  watched_text watched{text_sink(&state), &also_found};
  report_sink report;
  report.begin_file = watched_begin;
  report.on_finding = watched_finding;
  report.context = &watched;
  scan_stream(input, name.c_str(), &report);
  const int flawed = report.file_flawed;
  std::fclose(write_end);  // the reader sees the end of its input
  // Joining before the write end is closed would hang, since sink waits for the end of its input.
  // The read end stays open until sink is done with it.
  reader.join();
  std::fclose(output);
  return flawed;
}

std::vector<unsigned char> read_test_file(const std::string& name) {
  std::ifstream in(std::string(KORRIN_TEST_DATA) + "/" + name, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read test file " + name);
  return std::vector<unsigned char>(std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>());
}

// For example, "a\n\nb" gives "a", "" and "b", while "a\n" gives only "a" and empty text gives no
// lines.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

}  // namespace korrin::testing
