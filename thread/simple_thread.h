// Base of every worker thread: start, a stop flag the worker polls, and a bounded join.
// The object is owned and driven (StartThread / StopThread / destruction) by one owner thread
// at a time, usually the main thread; Run executes on the worker.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>

// A time-out without limit for StopThread / DestroyThread.
inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

class CSimpleThread {
 public:
  CSimpleThread();
  CSimpleThread(const CSimpleThread&) = delete;
  CSimpleThread& operator=(const CSimpleThread&) = delete;
  // Stops the thread without a time limit if it still runs. Subclasses whose Run uses their
  // own members must stop the thread in their own destructor.
  virtual ~CSimpleThread();

  // Sets the stop flag and joins the thread; timeout_ms (kInfinite: none) only bounds the wait
  // before a late thread is reported (see DestroyThread). True in every case.
  virtual bool StopThread(uint32_t timeout_ms);

  // Starts Run on a new thread; true at once when the thread is still running. A thread that
  // ended is replaced. False only when the system could not create a thread.
  virtual bool StartThread();

  // Joins the thread without setting the stop flag. When the thread has not ended within
  // timeout_ms, logs "CSimpleThread::DestroyThread线程结束超时 tid:%d " at ERRO and keeps
  // waiting: a thread cannot be killed safely on this platform, and one left running would go
  // on using its object, and what the object owns, after the owner freed them. Every worker
  // polls its stop flag (and the owners wake blocking waits), so a late thread is a slow one,
  // not a lost one. Called from the worker itself it does not wait. False when there is no
  // thread.
  bool DestroyThread(uint32_t timeout_ms);

  // The worker's kernel thread id, 0 when no thread runs.
  uint32_t GetThreadId() const;

  // Whether a thread was started and has not yet returned from Run.
  bool IsThreadRunning() const;

  // Test hook: how many joins so far went past their time-out (counted when the time-out
  // passes, before the join completes).
  static uint32_t LateStopsForTesting();

 protected:
  // The worker's body; should return soon after IsStopRequested() becomes true.
  virtual void Run() = 0;

  // The stop flag of the current run, set by StopThread; each StartThread begins a run with a
  // clear flag.
  bool IsStopRequested() const;

 private:
  struct RunState;
  static void ThreadEntry(CSimpleThread* self, std::shared_ptr<RunState> state);

  std::thread thread_;               // joinable while this object owns a thread
  std::shared_ptr<RunState> state_;  // shared with the worker
};
