// Whole-program tests of korrin's output on a terminal: texts from a file or
// a file name are written with their control bytes escaped, so they cannot
// drive the terminal, while a pipe or a file gets every byte as it is.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/output_run.h"
#include "support/page_builder.h"

namespace korrin::testing {
namespace {

// ESC starting a title and a colour sequence, BEL, CR, DEL, the C1
// control CSI in UTF-8 and as a lone byte (which a terminal reading eight-bit
// controls takes as CSI), in the vendor string, in comments and in file names.
const std::string vendor =
    "enc \x1b]0;title\x07 \r \x7f \xc2\x9bm\x9b"
    "end";
const std::vector<std::string> comments = {
    "TITLE=\x1b[31mred\x1b[0m\tand\r\x7f\xc2\x9bK",
    "NO\x1bSEPARATOR",
    "BAD\x7fNAME=x",
    "ARTIST=K\xc3\xb6ln\xc2\xa0kept",
    // Longer than korrin's buffer for one message on the stack.
    "LONG=" + std::string(3000, 'a') + "\x1bZ",
};
const std::string opus_name =
    "in\x1b[1mput\r\x7f\xc2\x9b.\x9b"
    "1m.opus";
const std::string noise_name = "noise\x1b.bin";
const std::string missing_name = "gone\x07.opus";

// The report, with every text from the file or its name given by shown().
template <typename Show>
std::string report(Show shown) {
  std::string r = "Processing file \"" + shown(opus_name) + "\"...\n\n";
  r += "New logical stream (#1, serial: 00000001): type opus\n";
  r += "Encoded with " + shown(vendor) + "\n";
  r += "User comments section follows...\n";
  r += "\t" + shown(comments[0]) + "\n";
  r += "WARNING: Comment 1 in stream 1 has invalid format, does not contain '=': \"" +
       shown(comments[1]) + "\"\n";
  r += "WARNING: Invalid comment fieldname in comment 2 (stream 1): \"" + shown(comments[2]) +
       "\"\n";
  r += "\t" + shown(comments[3]) + "\n";
  r += "\t" + shown(comments[4]) + "\n";
  r += "Opus stream 1:\n"
       "\tPre-skip: 312\n"
       "\tPlayback gain: 0 dB\n"
       "\tChannels: 2\n"
       "\tOriginal sample rate: 48000Hz\n"
       "\tPacket duration:   20.0ms (max),   20.0ms (avg),   20.0ms (min)\n"
       "\tPage duration:   1000.0ms (max), 1000.0ms (avg), 1000.0ms (min)\n"
       "\tTotal data length: 5300 bytes (overhead: 62.3%)\n"
       "\tPlayback length: 0m:00.993s\n"
       "\tAverage bitrate: 42.68 kb/s, w/o overhead: 16.1 kb/s (hard-CBR)\n"
       "Logical stream 1 ended\n";
  r += "Processing file \"" + shown(noise_name) + "\"...\n\n";
  r += "WARNING: Hole in data (30 bytes) found at approximate offset 30 bytes. Corrupted Ogg.\n";
  r += "ERROR: No Ogg data found in file \"" + shown(noise_name) + "\".\nInput probably not Ogg.\n";
  r += "Error opening input file \"" + shown(missing_name) + "\": No such file or directory\n";
  return r;
}

std::string as_is(const std::string& text) { return text; }

// The escaping spelled out for the texts above, byte by byte.
std::string escaped(const std::string& text) {
  if (text == vendor) return "enc \\x1B]0;title\\x07 \\x0D \\x7F \\xC2\\x9Bm\\x9Bend";
  if (text == comments[0]) return "TITLE=\\x1B[31mred\\x1B[0m\tand\\x0D\\x7F\\xC2\\x9BK";
  if (text == comments[1]) return "NO\\x1BSEPARATOR";
  if (text == comments[2]) return "BAD\\x7FNAME=x";
  if (text == comments[3]) return text;  // UTF-8 without controls, no-break space included
  if (text == comments[4]) return "LONG=" + std::string(3000, 'a') + "\\x1BZ";
  if (text == opus_name) return "in\\x1B[1mput\\x0D\\x7F\\xC2\\x9B.\\x9B1m.opus";
  if (text == noise_name) return "noise\\x1B.bin";
  if (text == missing_name) return "gone\\x07.opus";
  ADD_FAILURE() << "no escaped form for " << text;
  return text;
}

class TerminalOutput : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes file = stream_of({
        page_of({head_packet()}),
        page_of({tags_packet(vendor, comments)}),
        second_of_audio(48000, last_page_flag),
    });
    folder_ = folder_of(write_temp_file(file, opus_name));
    write_temp_file(filled(30, 'x'), noise_name);
  }
  std::vector<std::string> args() const { return {opus_name, noise_name, missing_name}; }
  std::string folder_;
};

TEST_F(TerminalOutput, ControlBytesFromTheFileAndItsNameAreEscaped) {
  run_result r = run_korrin_on_terminal(args(), folder_);
  EXPECT_EQ(r.out, report(escaped));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
}

TEST_F(TerminalOutput, PipeGetsEveryByteAsItIs) {
  run_result r = run_korrin_in_temp_folder(args());
  EXPECT_EQ(r.out, report(as_is));
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 1);
}

// Texts without control bytes, and korrin's own texts, are the same on a
// terminal as anywhere else.
TEST(TerminalOutputPlain, HelpAndCleanReportAreUnchanged) {
  const std::string clean = write_temp_file(
      build_pages({
          {.serial = 42, .flags = first_page_flag, .packets = {text("\177FLAC")}},
          {.serial = 42, .sequence = 1, .flags = last_page_flag, .packets = {filled(10, 0x11)}},
      }),
      "clean.opus");
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-h"}, std::vector<std::string>{"-V"},
        std::vector<std::string>{"clean.opus"}}) {
    SCOPED_TRACE(args[0]);
    run_result piped = run_korrin_in_temp_folder(args);
    run_result shown = run_korrin_on_terminal(args, folder_of(clean));
    EXPECT_EQ(shown.out, piped.out);
    EXPECT_EQ(shown.err, piped.err);
    EXPECT_EQ(shown.status, piped.status);
  }
}

}  // namespace
}  // namespace korrin::testing
