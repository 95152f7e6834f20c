// The number of files scanned at once: -j as given, but never more than the
// processors the program may run on.
#include "korrin_check/options.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace korrin::testing {
namespace {

// Checks how a job count and the decode limits reach the settings of a run. Rows of a table go
// through capped_jobs directly, or become an argument list for parse_check_options, whose return
// value, settings and error text are then compared. Each row parses into fresh check_settings, so
// no option carries over from the row before.
TEST(CheckOptions, JobsAreCappedAtTheProcessorCount) {
  const struct {
    // A processor count of zero still gives one worker, as 3 on 0 shows, and a request below the
    // processors stays as asked: 1024 on 2048 gives 1024.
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
  // The expected counts depend on the machine, so they are worked out from the processor count
  // found here: with 8 processors, --jobs=1024 must give 8.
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
    // argv points into the strings of words, so words must be complete before this loop. The
    // closing null is not part of the count passed to the parser.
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

namespace korrin::testing {
namespace {

// --decode and its limits: a limit asks for the decode; a value that is not
// a plain count (or number of seconds) is refused with one line naming it.
TEST(CheckOptions, DecodeLimitsAskForTheDecodeAndTakePlainNumbers) {
  const struct {
    std::vector<std::string> words;
    int32_t result, decode;
    // In the two limits -1 stands for none given. In rows whose result is -1 the columns after it
    // are not compared, as the loop moves on once the message is checked.
    int64_t clip_limit;
    double silence_limit;
  } cases[] = {
      {{"a.opus"}, 0, 0, -1, -1},
      {{"--decode", "a.opus"}, 0, 1, -1, -1},
      {{"--clip-limit=0", "a.opus"}, 0, 1, 0, -1},
      {{"--clip-limit", "9223372036854775807", "a.opus"}, 0, 1, INT64_MAX, -1},
      {{"--silence-limit=2.5", "--decode", "a.opus"}, 0, 1, -1, 2.5},
      {{"--silence-limit=0", "a.opus"}, 0, 1, -1, 0},
      {{"--clip-limit=-1", "a.opus"}, -1, 0, -1, -1},
      {{"--clip-limit=+3", "a.opus"}, -1, 0, -1, -1},
      {{"--clip-limit=9223372036854775808", "a.opus"}, -1, 0, -1, -1},
      {{"--clip-limit=", "a.opus"}, -1, 0, -1, -1},
      {{"--clip-limit=3k", "a.opus"}, -1, 0, -1, -1},
      {{"--silence-limit=-1", "a.opus"}, -1, 0, -1, -1},
      {{"--silence-limit=inf", "a.opus"}, -1, 0, -1, -1},
      {{"--silence-limit=1e3", "a.opus"}, -1, 0, -1, -1},
      {{"--silence-limit=.", "a.opus"}, -1, 0, -1, -1},
      {{"--silence-limit=", "a.opus"}, -1, 0, -1, -1},
  };
  for (const auto& c : cases) {
    std::vector<std::string> words = c.words;
    SCOPED_TRACE(words[0]);
    words.insert(words.begin(), "korrin-check");
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    check_settings settings;
    char* said = nullptr;
    size_t said_size = 0;
    std::FILE* err = open_memstream(&said, &said_size);
    ASSERT_NE(err, nullptr);
    const int32_t result =
        parse_check_options(static_cast<int>(words.size()), argv.data(), &settings, stdout, err);
    // Closing the stream flushes it and settles said and said_size; the buffer is then the
    // caller's to free.
    std::fclose(err);
    const std::string message(said, said_size);
    std::free(said);
    EXPECT_EQ(result, c.result);
    if (c.result != 0) {
      // rfind from position 0 can match only at the start, so nothing may be printed ahead of this
      // text.
      EXPECT_EQ(message.rfind("korrin-check: bad value '", 0), 0u) << message;
      continue;
    }
    EXPECT_EQ(message, "");
    EXPECT_EQ(settings.decode, c.decode);
    EXPECT_EQ(settings.clip_limit, c.clip_limit);
    EXPECT_EQ(settings.silence_limit, c.silence_limit);
  }
}

}  // namespace
}  // namespace korrin::testing
