#include "tests/support/wait_until.h"

#include <thread>

namespace mdtest {
namespace {

// Short enough not to add to a test's time, long enough not to keep a core busy.
constexpr std::chrono::milliseconds kPollPause{5};

}  // namespace

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(kPollPause);
  }
  return true;
}

}  // namespace mdtest
