// The message loop: windows and their messages, posts from workers, timers, quit, modal runs.
#include "platform/message_loop.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/last_error.h"

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// Milliseconds of steady time since start, used for the loop's timing bounds.
int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// A message window that records what reaches it; destroyed with the fixture.
struct RecordingWindow {
  // One delivered message, including whether the procedure ran on the main thread.
  struct Message {
    uint32_t msg;
    uintptr_t wparam;
    intptr_t lparam;
    bool on_main_thread;
  };
  std::vector<Message> received;
  // Optional hook run after recording; tests replace it to react to particular messages.
  std::function<void(const Message&)> on_message;
  WindowHandle handle = nullptr;

  RecordingWindow() {
    // The procedure captures this, so the RecordingWindow must stay at one address while its
    // window exists.
    handle = CreateMessageWindow([this](WindowHandle, uint32_t msg, uintptr_t wp, intptr_t lp) {
      Message m{msg, wp, lp, IsMainThread()};
      received.push_back(m);
      if (on_message) on_message(m);
      // Returning msg + 1000 lets SendMessage tests check that the result came from this
      // procedure.
      return static_cast<intptr_t>(msg + 1000);
    });
  }
  // Tests that destroy the window themselves set handle to null before the destructor runs.
  ~RecordingWindow() { DestroyWindow(handle); }

  size_t Count(uint32_t msg) const {
    size_t n = 0;
    for (const Message& m : received) n += m.msg == msg;
    return n;
  }
};

// A private message number just above kWmUser, shared by the tests below.
constexpr uint32_t kTestMessage = kWmUser + 1;

TEST(MessageLoopTest, PostsFromSeveralWorkersArriveInEachWorkersOrderOnTheMainThread) {
  RecordingWindow window;
  constexpr int kWorkers = 3;
  constexpr int kPerWorker = 500;
  std::vector<std::thread> workers;
  for (int w = 0; w < kWorkers; ++w) {
    // wparam carries the worker index and lparam its sequence number, so each worker's order can
    // be checked on delivery.
    workers.emplace_back([&window, w] {
      for (int i = 0; i < kPerWorker; ++i)
        ASSERT_TRUE(PostMessage(window.handle, kTestMessage, w, i));
    });
  }
  for (auto& t : workers) t.join();
  // Pumps the loop until every message has arrived or 5000 ms pass.
  ASSERT_TRUE(RunUntilForTesting(
      [&] { return window.Count(kTestMessage) == kWorkers * kPerWorker; }, 5000));
  std::vector<intptr_t> next(kWorkers, 0);
  for (const auto& m : window.received) {
    EXPECT_TRUE(m.on_main_thread);
    // next[w] is the sequence expected from worker w; messages from different workers may
    // interleave, but each worker's must arrive 0, 1, 2 and so on.
    ASSERT_EQ(m.lparam, next[m.wparam]++) << "worker " << m.wparam << " out of order";
  }
}

TEST(MessageLoopTest, APostFromAWorkerWakesTheIdleLoopAtOnce) {
  RecordingWindow window;
  window.on_message = [](const RecordingWindow::Message& m) {
    if (m.msg == kTestMessage) PostQuitMessage(7);
  };
  // A guard that ends the loop with another code if the post never woke it.
  const uintptr_t guard = SetTimer(nullptr, 0, 3000, [](uintptr_t) { PostQuitMessage(-1); });
  std::thread worker([&] {
    // The loop has gone idle by then: the post must wake it, not a pass already under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    PostMessage(window.handle, kTestMessage, 0, 0);
  });
  const auto start = Clock::now();
  const int code = RunMessageLoop();
  worker.join();
  KillTimer(nullptr, guard);
  EXPECT_EQ(code, 7);
  // Waking on the post should end the loop soon after the 100 ms delay, well before the guard.
  EXPECT_LT(MsSince(start), 1000);
}

TEST(MessageLoopTest, DestroyedWindowGetsDestroyMessageAndRefusesPosts) {
  auto window = std::make_unique<RecordingWindow>();
  WindowHandle handle = window->handle;
  ASSERT_TRUE(IsWindow(handle));
  // Queued before the destroy, this message must never reach the procedure.
  ASSERT_TRUE(PostMessage(handle, kTestMessage, 1, 0));  // still queued when destroyed
  bool alive_during_destroy = false;
  window->on_message = [&](const RecordingWindow::Message& m) {
    // During kWmDestroy the handle is still valid; afterwards it is not.
    if (m.msg == kWmDestroy) alive_during_destroy = IsWindow(handle);
  };
  DestroyWindow(handle);
  EXPECT_TRUE(alive_during_destroy);
  EXPECT_EQ(window->Count(kWmDestroy), 1u);
  EXPECT_FALSE(IsWindow(handle));
  SetLastError(0);
  // Posting to a destroyed window fails with kErrorInvalidWindowHandle.
  EXPECT_FALSE(PostMessage(handle, kTestMessage, 2, 0));
  EXPECT_EQ(GetLastError(), kErrorInvalidWindowHandle);
  RunPendingForTesting(50);
  EXPECT_EQ(window->Count(kTestMessage), 0u) << "a message queued for a destroyed window ran";
  // SendMessage to a destroyed window returns 0, and SetTimer on it returns 0 for failure.
  EXPECT_EQ(SendMessage(handle, kTestMessage, 0, 0), 0);
  EXPECT_EQ(SetTimer(handle, 1, 100), 0u);
  // Cleared so the destructor does not destroy the handle a second time.
  window->handle = nullptr;
}

TEST(MessageLoopTest, SendMessageCallsTheProcedureDirectly) {
  RecordingWindow window;
  // A direct send runs the procedure at once and returns its result, kTestMessage + 1000.
  EXPECT_EQ(SendMessage(window.handle, kTestMessage, 5, 6), kTestMessage + 1000);
  ASSERT_EQ(window.received.size(), 1u);
  EXPECT_EQ(window.received[0].wparam, 5u);
  EXPECT_EQ(window.received[0].lparam, 6);
  intptr_t from_worker = -1;
  // A SendMessage from a worker returns 0 without calling the procedure, as the unchanged count
  // below shows.
  std::thread([&] { from_worker = SendMessage(window.handle, kTestMessage, 0, 0); }).join();
  EXPECT_EQ(from_worker, 0);
  EXPECT_EQ(window.received.size(), 1u)
      << "a worker's SendMessage ran a procedure off the main thread";
}

TEST(MessageLoopTest, RegisteredMessagesAreStablePerNameIgnoringCase) {
  const uint32_t a = RegisterWindowMessage(L"com.example.Fired");
  const uint32_t b = RegisterWindowMessage(L"COM.EXAMPLE.FIRED");
  const uint32_t c = RegisterWindowMessage(L"com.example.Other");
  EXPECT_EQ(a, b);
  EXPECT_NE(a, c);
  for (uint32_t v : {a, c}) {
    // Registered messages lie between 0xC000 and 0xFFFF; an empty name yields 0.
    EXPECT_GE(v, 0xC000u);
    EXPECT_LE(v, 0xFFFFu);
  }
  EXPECT_EQ(RegisterWindowMessage(L""), 0u);
}

TEST(MessageLoopTest, WindowTimerSendsTimerMessagesUntilKilled) {
  RecordingWindow window;
  // SetTimer on a window returns the given id.
  ASSERT_EQ(SetTimer(window.handle, 42, 20), 42u);
  RunPendingForTesting(300);
  const size_t fired = window.Count(kWmTimer);
  // A 20 ms period over 300 ms ideally fires 15 times; the bounds allow for delays.
  EXPECT_GE(fired, 5u);
  EXPECT_LE(fired, 16u);
  for (const auto& m : window.received) {
    if (m.msg == kWmTimer) {
      EXPECT_EQ(m.wparam, 42u);
    }
  }
  EXPECT_TRUE(KillTimer(window.handle, 42));
  // A second kill of the same id fails because the timer no longer exists.
  EXPECT_FALSE(KillTimer(window.handle, 42));
  RunPendingForTesting(100);
  EXPECT_EQ(window.Count(kWmTimer), fired);
}

TEST(MessageLoopTest, SettingATimerAgainReplacesItsPeriod) {
  RecordingWindow window;
  SetTimer(window.handle, 1, 5000);
  // Setting the same id again replaces the 5000 ms period with 20 ms, so several firings fit into
  // 200 ms.
  SetTimer(window.handle, 1, 20);
  RunPendingForTesting(200);
  EXPECT_GE(window.Count(kWmTimer), 3u);
  KillTimer(window.handle, 1);
}

TEST(MessageLoopTest, ThreadTimersCallTheirProcedureAndKeepAFreeId) {
  int first = 0;
  int second = 0;
  // A thread timer (no window) calls its procedure with its id.
  const uintptr_t a = SetTimer(nullptr, 100, 20, [&](uintptr_t id) {
    EXPECT_EQ(id, 100u);
    ++first;
  });
  EXPECT_EQ(a, 100u);
  // Id 0 asks for a fresh id.
  const uintptr_t b = SetTimer(nullptr, 0, 20, [&](uintptr_t) { ++second; });
  EXPECT_NE(b, 0u);
  EXPECT_NE(b, a);
  // A thread timer without a procedure is refused with 0.
  EXPECT_EQ(SetTimer(nullptr, 0, 20, {}), 0u) << "a thread timer without a procedure";
  RunPendingForTesting(200);
  EXPECT_GE(first, 3);
  EXPECT_GE(second, 3);
  EXPECT_TRUE(KillTimer(nullptr, a));
  EXPECT_TRUE(KillTimer(nullptr, b));
  const int first_after_kill = first;
  RunPendingForTesting(60);
  EXPECT_EQ(first, first_after_kill);
}

TEST(MessageLoopTest, TimerSetAndKilledFromAWorkerFiresOnTheMainThread) {
  RecordingWindow window;
  // The timer is set from a worker, yet its messages must arrive on the main thread.
  std::thread([&] { EXPECT_EQ(SetTimer(window.handle, 9, 20), 9u); }).join();
  ASSERT_TRUE(RunUntilForTesting([&] { return window.Count(kWmTimer) >= 2; }, 2000));
  for (const auto& m : window.received) EXPECT_TRUE(m.on_main_thread);
  bool killed = false;
  // Killing it from a worker must stop it too; no firings follow.
  std::thread([&] { killed = KillTimer(window.handle, 9); }).join();
  EXPECT_TRUE(killed);
  const size_t fired = window.Count(kWmTimer);
  RunPendingForTesting(100);
  EXPECT_EQ(window.Count(kWmTimer), fired);
}

TEST(MessageLoopTest, DestroyingAWindowStopsItsTimers) {
  auto window = std::make_unique<RecordingWindow>();
  WindowHandle handle = window->handle;
  SetTimer(handle, 3, 10);
  // Destroying the window removes its timers, so none fire and KillTimer then fails.
  DestroyWindow(handle);
  window->handle = nullptr;
  RunPendingForTesting(60);
  EXPECT_EQ(window->Count(kWmTimer), 0u);
  EXPECT_FALSE(KillTimer(handle, 3));
}

TEST(MessageLoopTest, TimeScaleShortensTimerPeriodsAndSpeedsTheTickCounter) {
  // At scale 10 the 1000 ms period takes about 100 ms of real time, so 3 firings take about 300 ms
  // real and about 3000 ms of ticks.
  SetTimeScaleForTesting(10);
  RecordingWindow window;
  SetTimer(window.handle, 1, 1000);  // 100 ms of real time
  const uint32_t tick_before = GetTickCount();
  const auto start = Clock::now();
  ASSERT_TRUE(RunUntilForTesting([&] { return window.Count(kWmTimer) >= 3; }, 2000));
  const int64_t real_ms = MsSince(start);
  const uint32_t scaled_ms = GetTickCount() - tick_before;
  KillTimer(window.handle, 1);
  SetTimeScaleForTesting(1);
  EXPECT_LT(real_ms, 900);
  EXPECT_GE(scaled_ms, 2500u);
  // The tick counter must advance about ten times as fast as real time while scaled.
  EXPECT_NEAR(static_cast<double>(scaled_ms) / static_cast<double>(real_ms), 10.0, 1.5);
}

TEST(MessageLoopTest, QuitComesAfterTheMessagesPostedBeforeIt) {
  RecordingWindow window;
  PostMessage(window.handle, kTestMessage, 1, 0);
  // The quit is posted after the message, and the message must still be delivered before the loop
  // returns 3.
  PostQuitMessage(3);
  EXPECT_EQ(RunMessageLoop(), 3);
  EXPECT_EQ(window.Count(kTestMessage), 1u);
}

TEST(MessageLoopTest, QuitEndsTheLoopEvenWhileAWindowKeepsPosting) {
  RecordingWindow window;
  window.on_message = [&](const RecordingWindow::Message& m) {
    // Each test message posts another, so the queue never empties.
    if (m.msg == kTestMessage) PostMessage(window.handle, kTestMessage, 0, 0);
  };
  PostMessage(window.handle, kTestMessage, 0, 0);
  SetTimer(window.handle, 1, 50);
  // Replaces the hook with one that quits on the first timer message and then calls the reposting
  // hook it copied.
  window.on_message = [&, repost = window.on_message](const RecordingWindow::Message& m) {
    if (m.msg == kWmTimer) {
      KillTimer(window.handle, 1);
      PostQuitMessage(4);
    }
    repost(m);
  };
  const auto start = Clock::now();
  EXPECT_EQ(RunMessageLoop(), 4);
  // The quit must end the loop even though new messages keep arriving.
  EXPECT_LT(MsSince(start), 2000);
  EXPECT_GT(window.Count(kTestMessage), 1u);
}

TEST(MessageLoopTest, ModalRunKeepsTimersAndPostsFlowingUntilDone) {
  RecordingWindow window;
  bool modal_result = false;
  int timer_calls_inside_modal = 0;
  bool in_modal = false;
  bool done = false;
  std::thread worker;
  window.on_message = [&](const RecordingWindow::Message& m) {
    if (m.msg == kTestMessage) {
      // A dialog opened from a message handler.
      in_modal = true;
      worker = std::thread([&] {
        // Long enough for the 20 ms timer to fire several times inside the modal run.
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        PostMessage(window.handle, kTestMessage + 1, 0, 0);
      });
      // A modal loop nested inside a message handler; it returns true once done becomes true,
      // which happens when the worker's post arrives.
      modal_result = RunModalLoop([&] { return done; });
      in_modal = false;
      // Ends the outer loop once the modal run has returned.
      PostQuitMessage(0);
    } else if (m.msg == kTestMessage + 1) {
      done = true;
    }
  };
  const uintptr_t timer =
      SetTimer(nullptr, 0, 20, [&](uintptr_t) { timer_calls_inside_modal += in_modal; });
  PostMessage(window.handle, kTestMessage, 0, 0);
  EXPECT_EQ(RunMessageLoop(), 0);
  worker.join();
  KillTimer(nullptr, timer);
  EXPECT_TRUE(modal_result);
  // The 20 ms timer must fire at least 3 times during the roughly 150 ms modal run.
  EXPECT_GE(timer_calls_inside_modal, 3);
}

TEST(MessageLoopTest, QuitDuringAModalRunEndsItAndTheOuterLoop) {
  RecordingWindow window;
  std::optional<bool> modal_result;
  window.on_message = [&](const RecordingWindow::Message& m) {
    if (m.msg == kWmTimer) {
      KillTimer(window.handle, 5);
      // The quit is posted while the modal run is active; it must end the modal run and then the
      // outer loop.
      PostQuitMessage(11);
    } else if (m.msg == kTestMessage) {
      SetTimer(window.handle, 5, 30);
      // The predicate is never true, so only the quit can end this run, and it then returns false.
      modal_result = RunModalLoop([] { return false; });
    }
  };
  PostMessage(window.handle, kTestMessage, 0, 0);
  EXPECT_EQ(RunMessageLoop(), 11);
  ASSERT_TRUE(modal_result.has_value());
  EXPECT_FALSE(*modal_result);
}

TEST(MessageLoopTest, IdleLoopUsesNoCpu) {
  RecordingWindow window;
  auto cpu_ms = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // User plus system CPU time in milliseconds: seconds times 1000 plus microseconds divided by
    // 1000.
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000;
  };
  // A one-shot thread timer that kills itself and quits after 1000 ms, leaving the loop idle until
  // then.
  SetTimer(nullptr, 0, 1000, [](uintptr_t id) {
    KillTimer(nullptr, id);
    PostQuitMessage(0);
  });
  const auto cpu_before = cpu_ms();
  const auto start = Clock::now();
  RunMessageLoop();
  const int64_t elapsed = MsSince(start);
  const auto cpu_used = cpu_ms() - cpu_before;
  EXPECT_GE(elapsed, 900);
  // Under 50 ms of CPU over about a second shows the loop waited instead of polling.
  EXPECT_LT(cpu_used, 50) << "the loop spun while idle";
}

}  // namespace
}  // namespace platform
