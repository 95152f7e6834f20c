// Runs the korrin-check program (or korrin) for whole-program tests, in a
// folder of the test's own, with bytes for its standard input.
#ifndef KORRIN_TESTS_KORRIN_CHECK_CHECK_PROGRAM_H_
#define KORRIN_TESTS_KORRIN_CHECK_CHECK_PROGRAM_H_

#include <string>
#include <vector>

#include "support/page_builder.h"

namespace korrin::testing {

// A fresh empty folder under the system's temporary folder, removed with
// everything in it when the value is destroyed.
struct scratch_folder {
  scratch_folder();
  ~scratch_folder();
  scratch_folder(const scratch_folder&) = delete;
  scratch_folder& operator=(const scratch_folder&) = delete;
  // Writes content to the path under the folder (making its folders).
  std::string write(const std::string& relative, const bytes& content) const;
  std::string path;
};

// Runs program with the arguments (no shell) from cwd, with input on its
// standard input.
run_result run_program(const std::string& program, const std::vector<std::string>& args,
                       const std::string& cwd, const std::string& input = "");

// Where run_check_with_output sends the program's standard output.
enum class output_target {
  full_device,         // /dev/full: every write fails for want of space
  closed_pipe,         // a pipe whose reading end is closed, SIGPIPE ignored
  closed_pipe_signal,  // the same with SIGPIPE at its default action
  // A pipe whose reader takes the first line and then closes it, as head -1
  // does, SIGPIPE ignored; out holds that line.
  first_line_then_closed
};

// Runs korrin-check with the arguments from cwd, standard input empty and
// standard output as target says; out stays empty but for
// first_line_then_closed.
run_result run_check_with_output(const std::vector<std::string>& args, output_target target,
                                 const std::string& cwd = "");

// Runs korrin-check with the arguments from cwd, standard input empty and
// standard output a pseudo-terminal in raw mode, so that out holds exactly
// the bytes it wrote there.
run_result run_check_on_terminal(const std::vector<std::string>& args, const std::string& cwd);

inline run_result run_check(const std::vector<std::string>& args, const std::string& cwd,
                            const std::string& input = "") {
  return run_program(KORRIN_CHECK_BINARY, args, cwd, input);
}

// The lines of a text file of the source tree (empty when it cannot be read).
std::vector<std::string> source_lines(const std::string& relative);

// Roff text as a reader sees it, for the escapes korrin's pages use
// (\-, \e, \&, \(aq).
std::string unroff(const std::string& s);

// Files of each kind, built with the page builder.
bytes clean_flac_file();    // three pages of a sound FLAC stream that ends: info only
bytes unended_flac_file();  // the same without its end: one warning
bytes not_ogg_file();       // no page at all: one error
// The packets of clean_flac_file: the mapping packet (STREAMINFO of 16
// samples, one channel, 8000 Hz, 16 bits, header count 1), a VORBIS_COMMENT
// block (vendor "korrin", no comments) and one frame of 16 samples.
bytes flac_mapping_packet();
bytes flac_comment_packet();
bytes flac_frame_packet();

// A FLAC stream of these packets, the mapping packet alone on the first
// page (or with the next header packet when shared), the other headers on
// the second page, the frames on the third, which ends the stream with the
// granule position given.
bytes flac_file(const bytes& mapping, const std::vector<bytes>& headers,
                const std::vector<bytes>& frames, int64_t granule, bool shared = false);

// Streams damaged one way each from clean_flac_file's packets, with the
// FLAC codes each draws, in order.
struct flac_damage {
  const char* name;
  bytes file;
  std::vector<std::string> codes;
};
std::vector<flac_damage> flac_damages();

}  // namespace korrin::testing

#endif  // KORRIN_TESTS_KORRIN_CHECK_CHECK_PROGRAM_H_
