// The number of files scanned at once: -j as given, but never more than the
// processors the program may run on.
#include "korrin_check/options.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace korrin::testing {
namespace {

TEST(CheckOptions, JobsAreCappedAtTheProcessorCount) {
  const struct {
    int32_t requested, processors, workers;
  } cases[] = {
      {1, 15, 1},     {14, 15, 14}, {15, 15, 15}, {16, 15, 15},
      {1024, 15, 15}, {1024, 1, 1}, {3, 0, 1},    {1024, 2048, 1024},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.requested) + " on " + std::to_string(c.processors));
    EXPECT_EQ(capped_jobs(c.requested, c.processors), c.workers);
  }
}

TEST(CheckOptions, TheParserCapsJobsAndDefaultsToTheProcessors) {
  const int32_t processors = usable_processors();
  EXPECT_GE(processors, 1);
  const struct {
    std::vector<std::string> words;
    int32_t jobs;
  } cases[] = {
      {{"a.opus"}, processors},
      {{"-j", "1", "a.opus"}, 1},
      {{"--jobs=1024", "a.opus"}, processors < 1024 ? processors : 1024},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words = c.words;
    words.insert(words.begin(), "korrin-check");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    check_settings settings;
    ASSERT_EQ(
        parse_check_options(static_cast<int>(words.size()), argv.data(), &settings, stdout, stderr),
        0);
    EXPECT_EQ(settings.jobs, c.jobs);
  }
}

}  // namespace
}  // namespace korrin::testing
