// Runs the per-file scan inside the test process, over bytes in memory or an
// open input, and captures what korrin's text sink writes. Much faster than running the
// binary, which matters for sweeps of many damaged inputs.
#ifndef KORRIN_TESTS_ROBUSTNESS_IN_PROCESS_SCAN_H_
#define KORRIN_TESTS_ROBUSTNESS_IN_PROCESS_SCAN_H_

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "report/finding.h"
#include "scan/scan_file.h"

namespace korrin::testing {

struct scan_outcome {
  std::string out;  // everything the text sink wrote
  int flawed = 0;   // the sink's file_flawed after the scan
};

// Scans the bytes as a file called name, with every message shown.
scan_outcome scan_in_process(const std::vector<unsigned char>& content,
                             const std::string& name = "input.opus");

// Scans the file at path as korrin does, with every message shown, read as
// the options say (in turn by default).
scan_outcome scan_file_in_process(const std::string& path, const scan_options& options = {});

// Options that read every regular file ahead, on readers threads in blocks
// of chunks chunks, however small it is.
scan_options read_ahead_always(int32_t readers, int32_t chunks);

// Scans the open input as a file called name, with every message shown, and
// hands the text sink's output to sink (run on another thread) as it is written
// instead of keeping it; sink returns at the end of its input. The result's
// out is empty.
// Each finding is also handed to also_found, when given, before the text
// sink writes it.
int scan_streaming(std::FILE* input, const std::string& name,
                   const std::function<void(std::FILE* output)>& sink,
                   const std::function<void(const finding& found)>& also_found = {});

// The bytes of a file of tests/data.
std::vector<unsigned char> read_test_file(const std::string& name);

// The lines of text, without their line ends. A last line without a line end
// is kept as it stands.
std::vector<std::string> split_lines(const std::string& text);

}  // namespace korrin::testing

#endif  // KORRIN_TESTS_ROBUSTNESS_IN_PROCESS_SCAN_H_
