/*
 * Polls a condition with sleeps until a steady-clock deadline, then checks it one last time and
 * returns that result.
 */
#include "tests/support/wait_until.h"

#include <thread>

namespace mdtest {

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               std::chrono::milliseconds poll) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(poll);
  }
  return true;
}

}  // namespace mdtest
