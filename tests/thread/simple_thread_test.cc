// Worker threads: start, restart, stop with and without co-operation, and a thread late to
// stop: reported, and still joined.
#include "thread/simple_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "logger/file_logger.h"
#include "logger/log_reader.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Polls its stop flag; counts its runs and remembers the thread ids it ran on.
class PollingThread : public CSimpleThread {
 public:
  ~PollingThread() override { StopThread(kInfinite); }
  std::atomic<int> runs{0};
  std::atomic<uint32_t> last_tid{0};
  std::atomic<bool> end_by_itself{false};

 protected:
  void Run() override {
    runs.fetch_add(1);
    last_tid = platform::GetCurrentThreadId();
    // A worker's own poll of its flags, as a real worker does between pieces of work.
    while (!IsStopRequested() && !end_by_itself.load()) std::this_thread::sleep_for(2ms);
  }
};

// Ignores its stop flag while held, as a worker slow to get back to its poll would.
class LateThread : public CSimpleThread {
 public:
  ~LateThread() override { StopThread(kInfinite); }
  std::atomic<bool> hold{true};
  std::atomic<bool> ended{false};

 protected:
  void Run() override {
    // Polls like a worker; the hold is what keeps it late.
    while (hold.load()) std::this_thread::sleep_for(2ms);
    while (!IsStopRequested()) std::this_thread::sleep_for(2ms);
    ended = true;
  }
};

TEST(SimpleThreadTest, StartWhileRunningKeepsTheOneThread) {
  PollingThread thread;
  ASSERT_TRUE(thread.StartThread());
  const uint32_t tid = thread.GetThreadId();
  EXPECT_NE(tid, 0u);
  EXPECT_NE(tid, platform::GetCurrentThreadId());
  EXPECT_TRUE(thread.StartThread());
  EXPECT_EQ(thread.GetThreadId(), tid);
  ASSERT_TRUE(mdtest::WaitUntil([&] { return thread.last_tid.load() == tid; }));
  EXPECT_TRUE(thread.StopThread(1000));
  EXPECT_EQ(thread.runs.load(), 1);
  EXPECT_EQ(thread.GetThreadId(), 0u);
  EXPECT_FALSE(thread.IsThreadRunning());
}

TEST(SimpleThreadTest, EndedThreadStopsCleanlyAndCanBeRestarted) {
  PollingThread thread;
  EXPECT_TRUE(thread.StopThread(100)) << "no thread yet";
  EXPECT_FALSE(thread.DestroyThread(100)) << "no thread yet";
  thread.end_by_itself = true;
  ASSERT_TRUE(thread.StartThread());
  ASSERT_TRUE(mdtest::WaitUntil([&] { return !thread.IsThreadRunning(); }));
  EXPECT_EQ(thread.GetThreadId(), 0u);
  EXPECT_TRUE(thread.StopThread(100));

  thread.end_by_itself = false;
  ASSERT_TRUE(thread.StartThread());  // replaces the ended thread
  ASSERT_TRUE(mdtest::WaitUntil([&] { return thread.runs.load() == 2; }));
  EXPECT_TRUE(thread.IsThreadRunning());
  const auto start = Clock::now();
  EXPECT_TRUE(thread.StopThread(kInfinite));
  EXPECT_LT(Clock::now() - start, 1000ms);
}

// A thread that misses its stop time-out is reported, and the stop still waits for it: the
// owner frees what the thread uses as soon as the stop returns.
TEST(SimpleThreadTest, ThreadLateToStopIsReportedAfterTheTimeoutAndStillJoined) {
  mdtest::TempDir dir("simple_thread");
  const std::string log_path = (dir / "run.qvelog").string();
  ASSERT_TRUE(FileLogger::GetInstance()->OpenHostPath(log_path));

  LateThread thread;
  ASSERT_TRUE(thread.StartThread());
  const uint32_t tid = thread.GetThreadId();
  const uint32_t late_before = CSimpleThread::LateStopsForTesting();
  std::thread releaser([&] {
    mdtest::WaitUntil([&] { return CSimpleThread::LateStopsForTesting() > late_before; });
    thread.hold = false;
  });

  const auto start = Clock::now();
  EXPECT_TRUE(thread.StopThread(150));
  const auto waited = Clock::now() - start;
  const bool ended_at_return = thread.ended.load();
  releaser.join();
  EXPECT_TRUE(ended_at_return) << "the stop returned while the thread still ran";
  EXPECT_GE(waited, 140ms);
  EXPECT_EQ(CSimpleThread::LateStopsForTesting(), late_before + 1);
  EXPECT_EQ(thread.GetThreadId(), 0u);
  EXPECT_FALSE(thread.IsThreadRunning());
  FileLogger::GetInstance()->Close();

  const std::string bytes = mdtest::ReadFileBytes(log_path);
  LogReader reader(bytes);
  const std::wstring expected =
      platform::FormatW(L"CSimpleThread::DestroyThread线程结束超时 tid:%d ", tid);
  std::wstring line;
  std::wstring found;
  while (reader.Next(&line)) {
    if (line.find(expected) != std::wstring::npos) found = line;
  }
  EXPECT_FALSE(reader.failed()) << reader.error();
  ASSERT_FALSE(found.empty()) << "no line naming tid " << tid;
  EXPECT_NE(found.find(L"ERRO"), std::wstring::npos);
}

TEST(SimpleThreadTest, DestroyThreadFromTheWorkerItselfDoesNotWait) {
  class SelfEnding : public CSimpleThread {
   public:
    std::atomic<bool> returned{false};
    std::atomic<bool> result{false};

   protected:
    void Run() override {
      result = DestroyThread(kInfinite);
      returned = true;
    }
  };
  SelfEnding thread;
  ASSERT_TRUE(thread.StartThread());
  ASSERT_TRUE(mdtest::WaitUntil([&] { return thread.returned.load(); }));
  EXPECT_TRUE(thread.result.load());
}

}  // namespace
