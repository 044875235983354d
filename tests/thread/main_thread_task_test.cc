// The main-thread task queue on the real message loop: wake messages, order, the dispatch
// budget, posts from tasks, shutdown and the bound-argument task types.
#include "thread/main_thread_task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/message_loop.h"

namespace {

using namespace std::chrono_literals;

// Each test starts from a freshly initialised queue and shuts it down afterwards, so anything a
// test leaves queued is dropped and never runs in the next test.
class MainThreadTaskTest : public testing::Test {
 protected:
  void SetUp() override { InitMainThreadTasks(); }
  void TearDown() override { ShutdownMainThreadTasks(); }

  // The counters are read as differences from a snapshot taken at the start of a test, not as
  // absolute values.
  static MainThreadTaskCounters Counters() { return MainThreadTaskCountersForTesting(); }
};

TEST_F(MainThreadTaskTest, BurstFromAWorkerCostsOneWakeMessageAndRunsInOrder) {
  const MainThreadTaskCounters before = Counters();
  std::vector<int> ran;
  std::thread([&] {
    // The worker is joined before any check, so all ten posts have happened by then. The test
    // expects the whole burst to cost exactly one wake message.
    for (int i = 0; i < 10; ++i) PostToMainThread([&ran, i] { ran.push_back(i); });
  }).join();
  EXPECT_EQ(Counters().wake_messages - before.wake_messages, 1u);
  EXPECT_TRUE(ran.empty()) << "tasks ran before the loop did";
  // The real loop is pumped until all ten tasks have run or the limit passes. The dispatch pass
  // count rises by 1, so one pass drained the whole burst.
  ASSERT_TRUE(platform::RunUntilForTesting([&] { return ran.size() == 10; }, 2000));
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(Counters().dispatch_passes - before.dispatch_passes, 1u);
}

TEST_F(MainThreadTaskTest, PassYieldsAfterFiftyMillisecondsAndContinuesOnTheNextMessage) {
  std::vector<uint64_t> pass_of_task;
  for (int i = 0; i < 5; ++i) {
    PostToMainThread([&] {
      // The pass count, read from inside the task, identifies the pass the task ran in.
      pass_of_task.push_back(Counters().dispatch_passes);
      std::this_thread::sleep_for(30ms);  // a slow task: the pass's time budget is under test
    });
  }
  ASSERT_TRUE(platform::RunUntilForTesting([&] { return pass_of_task.size() == 5; }, 3000));
  // Each task takes at least 30 ms, so a pass ends after its second task at the latest (a slow
  // machine may end one after the first); the rest run on the following passes.
  std::map<uint64_t, int> tasks_per_pass;
  // For example, passes [7,7,8,8,9] give the map {7:2, 8:2, 9:1}. That has no gap between
  // neighbours, at most two tasks per pass, and three passes.
  for (size_t i = 0; i < pass_of_task.size(); ++i) {
    ++tasks_per_pass[pass_of_task[i]];
    if (i > 0) {
      EXPECT_LE(pass_of_task[i] - pass_of_task[i - 1], 1u) << "a pass without tasks in between";
    }
  }
  for (const auto& [pass, count] : tasks_per_pass) EXPECT_LE(count, 2) << "pass " << pass;
  // Five tasks at no more than two per pass need at least three passes (2+2+1).
  EXPECT_GE(tasks_per_pass.size(), 3u);
}

TEST_F(MainThreadTaskTest, TaskPostedByATaskRunsLaterInTheSamePass) {
  std::vector<std::string> events;
  uint64_t pass_a = 0;
  uint64_t pass_b = 0;
  // Task a posts b before it finishes. "a ends" is logged before "b", so a nested post is queued,
  // not run inline. Equal pass counts show that b still runs within the same pass.
  PostToMainThread([&] {
    pass_a = Counters().dispatch_passes;
    PostToMainThread([&] {
      pass_b = Counters().dispatch_passes;
      events.push_back("b");
    });
    events.push_back("a ends");
  });
  ASSERT_TRUE(platform::RunUntilForTesting([&] { return events.size() == 2; }, 2000));
  EXPECT_EQ(events, (std::vector<std::string>{"a ends", "b"}));
  EXPECT_EQ(pass_a, pass_b);
}

TEST_F(MainThreadTaskTest, PostsFromManyThreadsAllRunOnTheMainThreadInEachThreadsOrder) {
  constexpr int kThreads = 4;
  constexpr int kPerThread = 300;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> off_main{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The vectors in seen are only written by the tasks. The off_main count checks that those
    // tasks all ran on the main thread.
    threads.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        PostToMainThread([&, t, i] {
          if (!platform::IsMainThread()) off_main.fetch_add(1);
          seen[t].push_back(i);
        });
      }
    });
  }
  size_t total = 0;
  // The workers may still be posting while the loop is pumped. The predicate recounts every vector
  // until 4 × 300 = 1200 tasks have run.
  ASSERT_TRUE(platform::RunUntilForTesting(
      [&] {
        total = 0;
        for (auto& s : seen) total += s.size();
        return total == kThreads * kPerThread;
      },
      5000));
  // The workers are joined only here. Every post has run by now, so each worker has already
  // finished posting.
  for (auto& t : threads) t.join();
  EXPECT_EQ(off_main.load(), 0);
  for (const auto& s : seen) {
    // Whatever the interleaving between threads, each thread's tasks arrive in the order that
    // thread posted them.
    for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(s[i], i);
  }
}

// Records runs and deaths of tasks.
struct Tally {
  // The counters are atomic because a task can be released on a worker thread, as the post after
  // shutdown below is.
  std::atomic<int> runs{0};
  std::atomic<int> deaths{0};
};

// The destructor counts deaths and Run counts runs, which tells dropped tasks (a death without a
// run) apart from executed ones.
class TallyTask : public MainThreadTaskBase {
 public:
  explicit TallyTask(Tally* tally) : tally_(tally) {}
  ~TallyTask() override { tally_->deaths.fetch_add(1); }
  void Run() override { tally_->runs.fetch_add(1); }

 private:
  Tally* tally_;
};

TEST_F(MainThreadTaskTest, ShutdownDropsQueuedTasksUnrunAndLaterPostsToo) {
  Tally tally;
  for (int i = 0; i < 3; ++i)
    PostMainThreadTask(CRefPtr<MainThreadTaskBase>(new TallyTask(&tally)));
  // The temporary CRefPtr is gone after each post, so no deaths at this point means the queue
  // holds each task.
  EXPECT_EQ(tally.deaths.load(), 0) << "the queue should hold the only reference";
  // No loop is pumped, yet deaths go from 0 to 3: the shutdown itself releases the queued tasks.
  ShutdownMainThreadTasks();
  EXPECT_EQ(tally.deaths.load(), 3);
  std::thread([&] {
    // A post made after shutdown is not kept. Its task is already released when the worker is
    // joined, so deaths reach 4.
    PostMainThreadTask(CRefPtr<MainThreadTaskBase>(new TallyTask(&tally)));
  }).join();
  EXPECT_EQ(tally.deaths.load(), 4);
  // The loop is pumped both before and after the re-init, so none of the four dropped tasks could
  // run at either point.
  platform::RunPendingForTesting(50);
  InitMainThreadTasks();  // a fresh start does not revive what was dropped
  platform::RunPendingForTesting(50);
  EXPECT_EQ(tally.runs.load(), 0);
}

// Payload records its destruction through an atomic owned by the caller. This shows when the last
// CRefPtr, held by a queued task, lets go.
struct Payload : CRefThreadSafeBase<Payload> {
  explicit Payload(std::atomic<int>* deaths) : deaths(deaths) {}
  ~Payload() override { deaths->fetch_add(1); }
  std::atomic<int>* deaths;
};

struct Received {
  Payload* payload = nullptr;
  int payload_refs = 0;
  int32_t value = 0;
  std::string text;
  void* user = nullptr;
  std::string body;
  bool on_main = false;
} g_received;

// The reference count seen inside the task is 2: this task's stored copy plus the OnThree task's
// copy. The const reference parameter adds no reference.
void OnPayload(const CRefPtr<Payload>& payload, int32_t value) {
  g_received.payload = payload.get();
  g_received.payload_refs = payload->RefCount();
  g_received.value = value;
  g_received.on_main = platform::IsMainThread();
}

// The payload is taken by value, so the call holds its own copy only for its duration.
void OnThree(CRefPtr<Payload> payload, uint32_t value, std::string text) {
  g_received.value = static_cast<int32_t>(value);
  g_received.text = text;
}

void OnLookup(int32_t code, void* user, const std::string& name, const std::string& result) {
  g_received.value = code;
  g_received.user = user;
  g_received.text = name;
  g_received.body = result;
}

TEST_F(MainThreadTaskTest, BoundArgumentsTravelByValueAndKeepObjectsAlive) {
  std::atomic<int> deaths{0};
  g_received = {};
  Payload* raw = new Payload(&deaths);
  std::thread([&] {
    CRefPtr<Payload> held(raw);
    // Explicit template arguments make the first parameter a const reference. The count of 2 after
    // the join shows that each task still stores its own CRefPtr.
    PostMainThreadTask2<const CRefPtr<Payload>&, int32_t>(&OnPayload, held, -7);
    PostMainThreadTask3(&OnThree, held, 9u, std::string("three"));
  }).join();
  EXPECT_EQ(deaths.load(), 0) << "the queued tasks keep the payload alive";
  // held ended with the worker, so the two references are the copies held by the two queued tasks.
  EXPECT_EQ(raw->RefCount(), 2);
  int marker = 0;
  std::string name = "host.example";
  // name is bound by value, so the change below does not reach OnLookup, which sees
  // "host.example".
  PostMainThreadTask4(&OnLookup, 0, static_cast<void*>(&marker), name, std::string("10.0.0.1"));
  name = "changed after posting";
  // The three tasks run in post order with OnLookup last. That is why value ends as 0, not -7 or
  // 9, and text is "host.example", not "three".
  platform::RunPendingForTesting(0);
  EXPECT_EQ(g_received.payload, raw);
  EXPECT_TRUE(g_received.on_main);
  EXPECT_EQ(g_received.payload_refs, 2);
  EXPECT_EQ(g_received.user, &marker);
  EXPECT_EQ(g_received.text, "host.example");
  EXPECT_EQ(g_received.body, "10.0.0.1");
  EXPECT_EQ(g_received.value, 0);
  // Both tasks that held the payload have run and been released, so it is deleted exactly once.
  EXPECT_EQ(deaths.load(), 1) << "the payload dies with the last task that held it";
}

}  // namespace
