// How a thread waits for another that usually answers within microseconds
// (a block read or scanned, an input published): it spins on loads first,
// since sleeping in the kernel and being woken would cost more than the
// wait; goes on for a while longer, yielding its processor at each turn
// where the policy says so, in case the thread it waits for was placed on
// the same one; and past that sleeps until it is woken. The spinning only
// loads: under a hypervisor, a loop of pause instructions may be taken for
// a lock holder's wait and the processor handed to another guest.
#ifndef KORRIN_BASE_WAIT_POLICY_H_
#define KORRIN_BASE_WAIT_POLICY_H_

#include <chrono>
#include <cstdint>
#include <thread>

namespace korrin {

// The empty policy sleeps at once. Each caller states its own figures, as
// measured for what it waits for.
struct wait_policy {
  int32_t spins = 0;                       // tests of the condition before the clock is read
  std::chrono::microseconds spin_time{0};  // how much longer it goes on before it sleeps
  bool yield = false;                      // whether each turn of spin_time yields the processor
};

// Returns once ready() has returned true. ready is called policy.spins
// times in a row; then, unless policy.spin_time is 0, on for that long (a
// turn that yields reads the clock every time, the system call costing more
// than the clock; a turn that only loads reads it every 256th time); and
// from then on sleep() and ready() are called in turn. sleep must block
// until whatever makes ready() true may have happened, and return at once
// when it already has (it may also return early): it tests the condition
// itself and sleeps on what the thread that makes it true wakes. Neither is
// called after ready() has returned true.
template <typename ready_function, typename sleep_function>
void wait_until(const wait_policy& policy, ready_function ready, sleep_function sleep) {
  for (int32_t spin = 0; spin < policy.spins; ++spin) {
    if (ready()) return;
  }
  if (policy.spin_time.count() > 0) {
    const auto until = std::chrono::steady_clock::now() + policy.spin_time;
    for (uint32_t turn = 1;; ++turn) {  // wraps, never overflows
      if (ready()) return;
      if (policy.yield) {
        std::this_thread::yield();
      } else if (turn % 256 != 0) {
        continue;
      }
      if (std::chrono::steady_clock::now() >= until) break;
    }
  }
  while (!ready()) sleep();
}

}  // namespace korrin

#endif  // KORRIN_BASE_WAIT_POLICY_H_
