// The main-thread task queue: any thread packages a call into a task and posts it; the main
// thread runs queued tasks in posting order from its message loop, through a hidden message
// window. One process-wide queue; posting is allowed from any thread, everything else happens
// on the main thread.
#pragma once

#include <concepts>
#include <cstdint>
#include <type_traits>
#include <utility>

#include "thread/ref_counted.h"

// A call waiting to run on the main thread. Shared between the posting thread and the queue
// through CRefPtr.
class MainThreadTaskBase : public CRefThreadSafeBase<MainThreadTaskBase> {
 public:
  virtual void Run() = 0;
  ~MainThreadTaskBase() override = default;
};

// A plain function and its two arguments, bound by value.
template <typename A1, typename A2>
class MainThreadTask2 : public MainThreadTaskBase {
 public:
  using Function = void (*)(A1, A2);
  MainThreadTask2(Function function, std::decay_t<A1> a1, std::decay_t<A2> a2)
      : function_(function), a1_(std::move(a1)), a2_(std::move(a2)) {}
  void Run() override { function_(a1_, a2_); }

 private:
  Function function_;
  std::decay_t<A1> a1_;
  std::decay_t<A2> a2_;
};

template <typename A1, typename A2, typename A3>
class MainThreadTask3 : public MainThreadTaskBase {
 public:
  using Function = void (*)(A1, A2, A3);
  MainThreadTask3(Function function, std::decay_t<A1> a1, std::decay_t<A2> a2, std::decay_t<A3> a3)
      : function_(function), a1_(std::move(a1)), a2_(std::move(a2)), a3_(std::move(a3)) {}
  void Run() override { function_(a1_, a2_, a3_); }

 private:
  Function function_;
  std::decay_t<A1> a1_;
  std::decay_t<A2> a2_;
  std::decay_t<A3> a3_;
};

template <typename A1, typename A2, typename A3, typename A4>
class MainThreadTask4 : public MainThreadTaskBase {
 public:
  using Function = void (*)(A1, A2, A3, A4);
  MainThreadTask4(Function function, std::decay_t<A1> a1, std::decay_t<A2> a2, std::decay_t<A3> a3,
                  std::decay_t<A4> a4)
      : function_(function),
        a1_(std::move(a1)),
        a2_(std::move(a2)),
        a3_(std::move(a3)),
        a4_(std::move(a4)) {}
  void Run() override { function_(a1_, a2_, a3_, a4_); }

 private:
  Function function_;
  std::decay_t<A1> a1_;
  std::decay_t<A2> a2_;
  std::decay_t<A3> a3_;
  std::decay_t<A4> a4_;
};

// Sets up the queue and its hidden window; main thread, before other threads post. Does
// nothing when the window exists. Tasks posted before it wait and run once the loop runs.
void InitMainThreadTasks();

// Drops every queued task without running it and destroys the hidden window; main thread,
// once the threads that post have stopped. Tasks posted afterwards are dropped unrun until
// InitMainThreadTasks is called again.
void ShutdownMainThreadTasks();

// Queues `task` to run on the main thread; any thread, including the main thread itself (the
// task never runs inside this call). Only the post that makes the queue non-empty wakes the
// main thread. A null task is ignored.
void PostMainThreadTask(const CRefPtr<MainThreadTaskBase>& task);

// Same as PostMainThreadTask.
inline void PostToMainThread(const CRefPtr<MainThreadTaskBase>& task) { PostMainThreadTask(task); }

// Queues a callable (a lambda) to run on the main thread, as PostMainThreadTask.
template <typename F>
requires std::invocable < std::decay_t<F>
& > void PostToMainThread(F&& call) {
  class CallTask : public MainThreadTaskBase {
   public:
    explicit CallTask(std::decay_t<F> call) : call_(std::move(call)) {}
    void Run() override { call_(); }

   private:
    std::decay_t<F> call_;
  };
  PostMainThreadTask(CRefPtr<MainThreadTaskBase>(new CallTask(std::forward<F>(call))));
}

// Posting functions, one per template: bind `function` to the arguments and queue it.
template <typename A1, typename A2>
void PostMainThreadTask2(void (*function)(A1, A2), std::decay_t<A1> a1, std::decay_t<A2> a2) {
  PostMainThreadTask(CRefPtr<MainThreadTaskBase>(
      new MainThreadTask2<A1, A2>(function, std::move(a1), std::move(a2))));
}

template <typename A1, typename A2, typename A3>
void PostMainThreadTask3(void (*function)(A1, A2, A3), std::decay_t<A1> a1, std::decay_t<A2> a2,
                         std::decay_t<A3> a3) {
  PostMainThreadTask(CRefPtr<MainThreadTaskBase>(
      new MainThreadTask3<A1, A2, A3>(function, std::move(a1), std::move(a2), std::move(a3))));
}

template <typename A1, typename A2, typename A3, typename A4>
void PostMainThreadTask4(void (*function)(A1, A2, A3, A4), std::decay_t<A1> a1, std::decay_t<A2> a2,
                         std::decay_t<A3> a3, std::decay_t<A4> a4) {
  PostMainThreadTask(CRefPtr<MainThreadTaskBase>(new MainThreadTask4<A1, A2, A3, A4>(
      function, std::move(a1), std::move(a2), std::move(a3), std::move(a4))));
}

// Test hooks: counters since the process started.
struct MainThreadTaskCounters {
  uint64_t wake_messages = 0;    // wake messages posted to the hidden window
  uint64_t dispatch_passes = 0;  // wake messages handled
  uint64_t tasks_run = 0;
  uint64_t tasks_dropped = 0;  // released unrun at or after shutdown
};
MainThreadTaskCounters MainThreadTaskCountersForTesting();
