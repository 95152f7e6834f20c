// Whole-program tests of a run that ends before its last input, when its
// output can no longer be written.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "korrin_check/check_program.h"
#include "support/page_builder.h"

namespace korrin::testing {
namespace {

// Files of every kind, under folder/name, names of differing lengths so
// that records do not line up with the output's buffers.
void write_tree(const scratch_folder& folder, const std::string& name, int32_t files) {
  for (int32_t i = 0; i < files; ++i) {
    const bytes content = i % 3 == 0   ? clean_flac_file()
                          : i % 3 == 1 ? unended_flac_file()
                                       : not_ogg_file();
    folder.write(name + "/f" + std::to_string(1000 + i) + std::string(i % 17, 'x') + ".opus",
                 content);
  }
}

// With SIGPIPE ignored, a reader that has gone shows as a failed write: the
// run begins no further input and says so with status 3. A FIFO named after
// the tree tells whether the run ever reached it: a writer's open of it
// returns only once a reader has opened it.
TEST(CheckStop, FailedWriteEndsTheRun) {
  scratch_folder folder;
  write_tree(folder, "tree", 2000);
  const std::string fifo = folder.path + "/last.opus";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const char* jobs : {"1", "4"}) {
    SCOPED_TRACE(std::string("-j ") + jobs);
    std::atomic<int32_t> program_done{0};
    std::atomic<int32_t> reached{0};
    std::thread writer([&] {
      const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
      if (program_done.load() == 0) reached.store(1);
      if (fd >= 0) close(fd);
    });
    const run_result r = run_check_with_output({"-j", jobs, "-r", "tree", "last.opus"},
                                               output_target::first_line_then_closed, folder.path);
    program_done.store(1);
    // The test's own reader lets the writer go, if the run never did.
    const int unblock = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    writer.join();
    if (unblock >= 0) close(unblock);
    EXPECT_EQ(r.out.rfind("{\"type\":\"file\",\"path\":\"tree/f1000.opus\"", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "korrin-check: writing the output failed: Broken pipe\n");
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(reached.load(), 0);
  }
}

}  // namespace
}  // namespace korrin::testing
