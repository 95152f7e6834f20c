// The wait policy: it spins before it sleeps, never calls the condition or
// the sleep once the condition holds, and a wait across threads ends
// whichever phase the wake-up comes in. Nothing here is timed; a lost
// wake-up shows as the test's time limit.
#include "base/wait_policy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>

namespace korrin {
namespace {

using std::chrono::microseconds;

TEST(WaitPolicy, ReadyAtOnceCallsNothingMore) {
  for (const bool yield : {false, true}) {
    SCOPED_TRACE(yield);
    int32_t readies = 0;
    int32_t sleeps = 0;
    wait_until(
        wait_policy{.spins = 4096, .spin_time = microseconds(200), .yield = yield},
        [&] { return ++readies > 0; }, [&] { ++sleeps; });
    EXPECT_EQ(readies, 1);
    EXPECT_EQ(sleeps, 0);
  }
}

// A condition that turns true at the last of the spins, or at any of them,
// is met without a sleep; the empty policy sleeps at the first test that
// fails, and tests again after each sleep.
TEST(WaitPolicy, SpinsBeforeItSleeps) {
  const wait_policy policy{.spins = 100, .spin_time = microseconds(0), .yield = false};
  for (const int32_t true_at : {1, 2, 99, 100}) {
    SCOPED_TRACE(true_at);
    int32_t readies = 0;
    int32_t sleeps = 0;
    wait_until(
        policy, [&] { return ++readies >= true_at; }, [&] { ++sleeps; });
    EXPECT_EQ(readies, true_at);
    EXPECT_EQ(sleeps, 0);
  }
  int32_t readies = 0;
  int32_t sleeps = 0;
  wait_until(
      wait_policy{}, [&] { return ++readies > 1 && sleeps == 3; }, [&] { ++sleeps; });
  EXPECT_EQ(sleeps, 3);
  // Once before the first sleep, then once after each.
  EXPECT_EQ(readies, 4);
}

// A sleep that comes early (a spurious wake-up) is followed by another test
// and, while the condition fails, another sleep.
TEST(WaitPolicy, SleepsUntilTheConditionHolds) {
  int32_t readies = 0;
  int32_t sleeps = 0;
  wait_until(
      wait_policy{.spins = 5, .spin_time = microseconds(0), .yield = true},
      [&] { return ++readies > 20; }, [&] { ++sleeps; });
  EXPECT_EQ(readies, 21);
  EXPECT_GE(sleeps, 1);
  EXPECT_LE(sleeps, 21 - 5);
}

// Across threads, with the system's wait on a word as the sleep: the other
// thread sets the word at once, after a short pause, or only once it knows
// the waiter has slept, so each phase of the wait sees the change.
TEST(WaitPolicy, WaitsAcrossThreadsInEveryPhase) {
  struct case_t {
    const char* name;
    wait_policy policy;
    bool after_sleep;
  } cases[] = {
      {"spinning", {.spins = 1 << 30, .spin_time = microseconds(0), .yield = false}, false},
      {"yielding", {.spins = 0, .spin_time = microseconds(1'000'000'000), .yield = true}, false},
      {"loading", {.spins = 0, .spin_time = microseconds(1'000'000'000), .yield = false}, false},
      {"asleep", {.spins = 16, .spin_time = microseconds(0), .yield = true}, true},
  };
  for (const case_t& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<uint32_t> word{0};
    std::atomic<int32_t> slept{0};
    std::thread setter([&] {
      if (c.after_sleep) {
        while (slept.load() == 0) std::this_thread::yield();
      }
      word.store(1);
      word.notify_all();
    });
    wait_until(
        c.policy, [&] { return word.load() == 1; },
        [&] {
          const uint32_t seen = word.load();
          if (seen == 1) return;
          slept.store(1);
          word.wait(seen);
        });
    setter.join();
    EXPECT_EQ(word.load(), 1u);
  }
}

}  // namespace
}  // namespace korrin
