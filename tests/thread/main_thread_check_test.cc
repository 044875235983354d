// The "main thread only" check: quiet on the main thread, and a function of the main-thread task
// queue called from a worker ends the process with a message naming it.
#include "thread/main_thread_check.h"

#include <gtest/gtest.h>

#include <thread>

#include "thread/main_thread_task.h"

namespace {

TEST(MainThreadCheckTest, TrueOnTheMainThreadOnly) {
  EXPECT_TRUE(IsOnMainThread());
  bool on_main = true;
  std::thread([&] { on_main = IsOnMainThread(); }).join();
  EXPECT_FALSE(on_main);
}

TEST(MainThreadCheckTest, MainThreadOnlyFunctionCalledFromAWorkerAborts) {
  if (!kDchecksOn) GTEST_SKIP() << "debug checks are compiled out of this build";
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // other tests leave threads behind
  EXPECT_DEATH(std::thread([] { ShutdownMainThreadTasks(); }).join(),
               "ShutdownMainThreadTasks \\(thread/main_thread_task.cc:[0-9]+\\) is main thread "
               "only, called on another thread");
}

}  // namespace
