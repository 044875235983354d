// WaitUntil answers for the condition: true once another thread brought it about, false when
// the deadline passed without it (so a test built on it can fail).
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace mdtest {
namespace {

TEST(WaitUntilTest, TrueOnceAnotherThreadMeetsTheConditionFalseWhenNobodyDoes) {
  std::atomic<bool> flag{false};
  std::atomic<int> checks{0};
  std::thread setter([&] {
    WaitUntil([&] { return checks.load() >= 3; });  // the waiter below has looked a few times
    flag = true;
  });
  EXPECT_TRUE(WaitUntil([&] {
    ++checks;
    return flag.load();
  }));
  setter.join();
  EXPECT_GE(checks.load(), 3);

  EXPECT_FALSE(WaitUntil([] { return false; }, std::chrono::milliseconds(20)));
}

}  // namespace
}  // namespace mdtest
