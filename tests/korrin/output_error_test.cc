// Whole-program tests of a report that cannot be written: korrin says so on
// standard error, once, and exits with status 1 whatever the files held.
#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "support/output_run.h"
#include "support/page_builder.h"

namespace korrin::testing {
namespace {

const std::string data_folder = KORRIN_TEST_DATA;
const std::string no_space = "Error writing output: No space left on device\n";

TEST(OutputError, FullDeviceMakesTheStatusOne) {
  struct test_case {
    const char* name;
    std::vector<std::string> args;
  };
  const test_case cases[] = {
      {"report of a clean file", {data_folder + "/opus-mono-48k-ffmpeg-libopus.opus"}},
      // Many buffers' worth: every write fails, the message comes once.
      {"long report of a flawed file and a clean one",
       {data_folder + "/damaged-drop-page.opus",
        data_folder + "/opus-tags-picture-libopusenc.opus"}},
      {"help", {"-h"}},
      {"version", {"-V"}},
      {"short usage", {}},
  };
  for (const test_case& c : cases) {
    SCOPED_TRACE(c.name);
    run_result r = run_korrin_writing_to("/dev/full", c.args);
    EXPECT_EQ(r.err, no_space);
    EXPECT_EQ(r.status, 1);
  }
}

// Writing to a pipe that nobody reads ends the process on SIGPIPE, as it
// ends cat and grep, with no message of korrin's own.
TEST(OutputError, ClosedPipeEndsTheProcessOnSigpipe) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-V"},
        std::vector<std::string>{data_folder + "/opus-mono-48k-ffmpeg-libopus.opus"}}) {
    SCOPED_TRACE(args[0]);
    run_result r = run_korrin_into_closed_pipe(args);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.status, 128 + SIGPIPE);
  }
}

TEST(OutputError, NoMessageWhenTheReportIsWritten) {
  const std::string file = data_folder + "/opus-mono-48k-ffmpeg-libopus.opus";
  run_result r = run_korrin_writing_to("/dev/null", {file});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
}

}  // namespace
}  // namespace korrin::testing
