// Worker threads: start, restart, stop with and without co-operation, and the log line of a
// thread that had to be abandoned.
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
    while (!IsStopRequested() && !end_by_itself.load()) std::this_thread::sleep_for(2ms);
  }
};

// Ignores its stop flag until released; the state it touches lives outside the object, so the
// object may go away while the abandoned thread still runs.
struct StubbornState {
  std::atomic<bool> release{false};
  std::atomic<bool> saw_stop_flag{false};
  std::atomic<bool> ended{false};
};

class StubbornThread : public CSimpleThread {
 public:
  explicit StubbornThread(std::shared_ptr<StubbornState> state) : state_(std::move(state)) {}

 protected:
  void Run() override {
    auto state = state_;  // the object may be gone once the thread is abandoned
    while (!state->release.load()) std::this_thread::sleep_for(2ms);
    state->ended = true;
  }

 private:
  std::shared_ptr<StubbornState> state_;
};

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!condition()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(2ms);
  }
  return true;
}

TEST(SimpleThreadTest, StartWhileRunningKeepsTheOneThread) {
  PollingThread thread;
  ASSERT_TRUE(thread.StartThread());
  const uint32_t tid = thread.GetThreadId();
  EXPECT_NE(tid, 0u);
  EXPECT_NE(tid, platform::GetCurrentThreadId());
  EXPECT_TRUE(thread.StartThread());
  EXPECT_EQ(thread.GetThreadId(), tid);
  ASSERT_TRUE(WaitFor([&] { return thread.last_tid.load() == tid; }, 2000ms));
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
  ASSERT_TRUE(WaitFor([&] { return !thread.IsThreadRunning(); }, 2000ms));
  EXPECT_EQ(thread.GetThreadId(), 0u);
  EXPECT_TRUE(thread.StopThread(100));

  thread.end_by_itself = false;
  ASSERT_TRUE(thread.StartThread());  // replaces the ended thread
  ASSERT_TRUE(WaitFor([&] { return thread.runs.load() == 2; }, 2000ms));
  EXPECT_TRUE(thread.IsThreadRunning());
  const auto start = Clock::now();
  EXPECT_TRUE(thread.StopThread(kInfinite));
  EXPECT_LT(Clock::now() - start, 1000ms);
}

TEST(SimpleThreadTest, ThreadIgnoringItsStopFlagIsAbandonedAfterTheTimeoutWithAnErrorLine) {
  mdtest::TempDir dir("simple_thread");
  const std::string log_path = (dir / "run.qvelog").string();
  ASSERT_TRUE(FileLogger::GetInstance()->OpenHostPath(log_path));

  auto state = std::make_shared<StubbornState>();
  auto thread = std::make_unique<StubbornThread>(state);
  ASSERT_TRUE(thread->StartThread());
  const uint32_t tid = thread->GetThreadId();
  const uint32_t abandoned_before = CSimpleThread::AbandonedThreadsForTesting();

  const auto start = Clock::now();
  EXPECT_TRUE(thread->StopThread(150));
  const auto waited = Clock::now() - start;
  EXPECT_GE(waited, 140ms);
  EXPECT_LT(waited, 1000ms);
  EXPECT_EQ(CSimpleThread::AbandonedThreadsForTesting(), abandoned_before + 1);
  EXPECT_EQ(thread->GetThreadId(), 0u);
  EXPECT_FALSE(thread->IsThreadRunning());
  EXPECT_FALSE(state->ended.load());

  // The object can go away and a new one start while the abandoned thread still runs.
  thread.reset();
  FileLogger::GetInstance()->Close();
  state->release = true;
  EXPECT_TRUE(WaitFor([&] { return state->ended.load(); }, 2000ms));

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

TEST(SimpleThreadTest, AbandonedRunKeepsItsStopFlagWhenTheObjectRestarts) {
  // One object: its first run is abandoned, its second run starts fresh.
  class Sticky : public CSimpleThread {
   public:
    std::shared_ptr<std::atomic<int>> stop_seen = std::make_shared<std::atomic<int>>(0);
    std::shared_ptr<std::atomic<bool>> hold = std::make_shared<std::atomic<bool>>(true);
    ~Sticky() override { StopThread(kInfinite); }

   protected:
    void Run() override {
      auto seen = stop_seen;
      auto held = hold;
      while (held->load()) std::this_thread::sleep_for(2ms);  // ignores the flag while held
      while (!IsStopRequested()) std::this_thread::sleep_for(2ms);
      seen->fetch_add(1);
    }
  };
  Sticky sticky;
  ASSERT_TRUE(sticky.StartThread());
  EXPECT_TRUE(sticky.StopThread(50));  // abandoned: still held
  auto first_hold = sticky.hold;
  sticky.hold = std::make_shared<std::atomic<bool>>(false);
  ASSERT_TRUE(sticky.StartThread());  // a fresh run with a clear flag
  *first_hold = false;  // the abandoned run must now see its own flag set and end
  EXPECT_TRUE(WaitFor([&] { return sticky.stop_seen->load() == 1; }, 2000ms));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(sticky.stop_seen->load(), 1) << "the fresh run saw a stop flag nobody set";
  EXPECT_TRUE(sticky.IsThreadRunning());
  EXPECT_TRUE(sticky.StopThread(1000));
  EXPECT_EQ(sticky.stop_seen->load(), 2);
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
  ASSERT_TRUE(WaitFor([&] { return thread.returned.load(); }, 2000ms));
  EXPECT_TRUE(thread.result.load());
}

}  // namespace
