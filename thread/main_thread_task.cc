/*
 * Keeps one process-wide queue of reference-counted tasks, filled by PostMainThreadTask from any
 * thread and drained on the main thread by Dispatch. Dispatch runs when a hidden message window
 * receives a registered wake message. A wake is posted only when the queue goes from empty to
 * non-empty, or when a dispatch pass stops on its time budget with tasks left. InitMainThreadTasks
 * must run on the main thread to create the window, and ShutdownMainThreadTasks drops queued tasks
 * and refuses new ones until the next init. A single mutex guards the queue, window, wake message,
 * shutdown flag and counters, and no task runs or is destroyed while it is held.
 */
#include "thread/main_thread_task.h"

#include <algorithm>
#include <deque>
#include <mutex>

#include "platform/message_loop.h"
#include "thread/main_thread_check.h"
#include "thread/monotonic_clock.h"

namespace {

// The window procedure compares incoming messages against the id registered for this name.
constexpr wchar_t kWakeMessageName[] = L"com.kelmo.MainThreadFired";
// A dispatch pass yields to the loop once it has run this long.
constexpr double kDispatchBudgetSeconds = 0.05;

// Posting threads read window and wake_message under the mutex, so the main thread may replace
// them at init while others post.
struct TaskQueue {
  std::mutex mutex;  // guards everything below
  std::deque<CRefPtr<MainThreadTaskBase>> tasks;
  platform::WindowHandle window = nullptr;
  uint32_t wake_message = 0;
  bool shut_down = false;
  MainThreadTaskCounters counters;
};

TaskQueue& Queue() {
  static TaskQueue* queue = new TaskQueue;  // never destroyed: workers may post during exit
  return *queue;
}

// Main thread only.
double g_latest_seen = 0;

void WakeMainThread(platform::WindowHandle window, uint32_t message) {
  if (!window) return;
  {
    TaskQueue& q = Queue();
    std::lock_guard lock(q.mutex);
    ++q.counters.wake_messages;
  }
  platform::PostMessage(window, message, 0, 0);  // a failure means the window is gone
}

// Only the main thread touches g_latest_seen, so it needs no lock. Taking the maximum keeps the
// budget arithmetic from ever seeing time move backwards.
double AdvanceClock() {
  g_latest_seen = std::max(g_latest_seen, MonotonicSeconds());
  return g_latest_seen;
}

// Runs queued tasks until the queue is empty or the pass has used its budget.
void Dispatch() {
  TaskQueue& q = Queue();
  const double start = AdvanceClock();
  {
    std::lock_guard lock(q.mutex);
    ++q.counters.dispatch_passes;
  }
  // Each task is popped under the lock but run outside it, so a task may itself post without
  // deadlocking. The window and message are copied on every iteration so a re-wake uses the
  // current values.
  for (;;) {
    CRefPtr<MainThreadTaskBase> task;
    platform::WindowHandle window = nullptr;
    uint32_t message = 0;
    {
      std::lock_guard lock(q.mutex);
      if (q.tasks.empty()) return;
      task = std::move(q.tasks.front());
      q.tasks.pop_front();
      ++q.counters.tasks_run;
      window = q.window;
      message = q.wake_message;
    }
    task->Run();
    // Dropping the reference here lets the task's destructor run on the main thread, and its cost
    // counts toward the budget check below.
    task = nullptr;
    // With a budget of 0.05 s, a pass that reaches 0.06 s with tasks left posts one wake and
    // returns so the loop can handle other messages. Posting only wakes on an empty queue, so
    // without this wake the leftover tasks would wait for an unrelated post.
    if (AdvanceClock() - start > kDispatchBudgetSeconds) {
      bool more = false;
      {
        std::lock_guard lock(q.mutex);
        more = !q.tasks.empty();
      }
      if (more) WakeMainThread(window, message);
      return;
    }
  }
}

}  // namespace

// Clearing shut_down first means posts are accepted again even when the existing window is reused.
void InitMainThreadTasks() {
  MD_DCHECK_MAIN_THREAD();
  TaskQueue& q = Queue();
  platform::WindowHandle window = nullptr;
  uint32_t message = 0;
  bool pending = false;
  {
    std::lock_guard lock(q.mutex);
    q.shut_down = false;
    if (q.window && platform::IsWindow(q.window)) return;
  }
  // The window is created outside the lock. Tasks posted before it existed had no window to wake,
  // so the pending check below sends their wake now.
  message = platform::RegisterWindowMessage(kWakeMessageName);
  window = platform::CreateMessageWindow(
      [message](platform::WindowHandle, uint32_t msg, uintptr_t, intptr_t) -> intptr_t {
        if (msg == message) Dispatch();
        return 0;
      });
  {
    std::lock_guard lock(q.mutex);
    q.window = window;
    q.wake_message = message;
    pending = !q.tasks.empty();
  }
  if (pending) WakeMainThread(window, message);
}

// Swapping the deque out under the lock empties the queue at once. Setting shut_down makes every
// later post count as dropped instead of queued.
void ShutdownMainThreadTasks() {
  MD_DCHECK_MAIN_THREAD();
  TaskQueue& q = Queue();
  std::deque<CRefPtr<MainThreadTaskBase>> dropped;
  platform::WindowHandle window = nullptr;
  {
    std::lock_guard lock(q.mutex);
    dropped.swap(q.tasks);
    q.counters.tasks_dropped += dropped.size();
    window = std::exchange(q.window, nullptr);
    q.shut_down = true;
  }
  dropped.clear();  // outside the lock: a task's destructor may post
  // The window is destroyed after the lock is released and after the dropped tasks are freed.
  if (window) platform::DestroyWindow(window);
}

// Only the empty-to-non-empty transition sends a wake, because a queue that already holds tasks
// has a wake or a running pass that will drain it. The wake is sent after the lock is released.
void PostMainThreadTask(const CRefPtr<MainThreadTaskBase>& task) {
  if (!task) return;
  TaskQueue& q = Queue();
  platform::WindowHandle window = nullptr;
  uint32_t message = 0;
  {
    std::lock_guard lock(q.mutex);
    if (q.shut_down) {
      ++q.counters.tasks_dropped;
      return;  // the caller's reference goes, outside the lock
    }
    const bool was_empty = q.tasks.empty();
    q.tasks.push_back(task);
    if (!was_empty) return;
    window = q.window;
    message = q.wake_message;
  }
  WakeMainThread(window, message);
}

// Returns a copy taken under the lock, so the four counters are consistent with each other.
MainThreadTaskCounters MainThreadTaskCountersForTesting() {
  TaskQueue& q = Queue();
  std::lock_guard lock(q.mutex);
  return q.counters;
}
