/*
 * Runs a subclass's Run on a std::thread and coordinates start and stop with it through a RunState
 * that the owner and the worker share by shared_ptr. StartThread waits until the worker has
 * recorded its thread id, stores the state, and only then releases the worker through the go flag,
 * so Run never begins while state_ is still null. The worker sets finished under the mutex when
 * Run returns or throws; IsThreadRunning and GetThreadId read that flag. StopThread raises the
 * stop flag, and DestroyThread waits on the condition variable, counting a wait that passes its
 * time-out, then joins in every case.
 */
#include "thread/simple_thread.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>

#include "logger/log.h"
#include "platform/clock.h"

// What the worker and its owner share. The worker touches only this after Run returns.
struct CSimpleThread::RunState {
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false;   // tid is valid
  bool go = false;        // the owner has recorded the thread; Run may begin
  bool finished = false;  // Run returned
  uint32_t tid = 0;
  const CSimpleThread* owner = nullptr;
  // Atomic so IsStopRequested can poll it without taking the mutex.
  std::atomic<bool> stop{false};
};

namespace {
// Process-wide count of DestroyThread waits that passed their time-out, read by
// LateStopsForTesting.
std::atomic<uint32_t> g_late_stops{0};
// The run the calling worker thread belongs to.
thread_local const void* t_run_state = nullptr;
}  // namespace

CSimpleThread::CSimpleThread() = default;

CSimpleThread::~CSimpleThread() {
  if (!thread_.joinable()) return;
  // A thread cannot join itself, so destruction on the worker only detaches.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
    return;
  }
  state_->stop.store(true, std::memory_order_release);
  thread_.join();
}

// The state is taken by value so the worker keeps RunState alive even after the owner resets
// state_.
void CSimpleThread::ThreadEntry(CSimpleThread* self, std::shared_ptr<RunState> state) {
  t_run_state = state.get();
  {
    std::lock_guard lock(state->mutex);
    state->tid = platform::GetCurrentThreadId();
    state->started = true;
  }
  state->changed.notify_all();
  {
    std::unique_lock lock(state->mutex);
    // Holds Run back until StartThread has stored state_, so calls from Run such as
    // IsThreadRunning see this run.
    state->changed.wait(lock, [&] { return state->go; });
  }
  // Exceptions are caught so they never leave the thread function, and finished is still set
  // afterwards.
  try {
    self->Run();
  } catch (const std::exception& e) {
    LOG_ERRO(L"CSimpleThread::Run 异常结束 tid:%d %s", state->tid, e.what());
  } catch (...) {
    LOG_ERRO(L"CSimpleThread::Run 异常结束 tid:%d", state->tid);
  }
  {
    // Set under the mutex so a DestroyThread waiter cannot check the flag and miss the
    // notification.
    std::lock_guard lock(state->mutex);
    state->finished = true;
  }
  state->changed.notify_all();
}

bool CSimpleThread::StartThread() {
  if (thread_.joinable()) {
    if (IsThreadRunning()) return true;
    thread_.join();  // ended: Run returned, the thread is about to exit
  }
  state_.reset();
  auto state = std::make_shared<RunState>();
  state->owner = this;
  try {
    thread_ = std::thread(&CSimpleThread::ThreadEntry, this, state);
  } catch (const std::system_error&) {
    return false;
  }
  {
    std::unique_lock lock(state->mutex);
    state->changed.wait(lock, [&] { return state->started; });
  }
  state_ = state;
  {
    std::lock_guard lock(state->mutex);
    state->go = true;
  }
  state->changed.notify_all();
  return true;
}

bool CSimpleThread::StopThread(uint32_t timeout_ms) {
  if (!thread_.joinable()) return true;
  if (IsThreadRunning()) {
    state_->stop.store(true, std::memory_order_release);
    return DestroyThread(timeout_ms);
  }
  thread_.join();
  state_.reset();
  return true;
}

bool CSimpleThread::DestroyThread(uint32_t timeout_ms) {
  if (!thread_.joinable()) return false;
  if (thread_.get_id() == std::this_thread::get_id()) {
    // The worker cannot wait for itself; it ends when it returns from Run.
    thread_.detach();
    state_.reset();
    return true;
  }
  // A local copy keeps the state alive across the wait.
  std::shared_ptr<RunState> state = state_;
  bool finished = false;
  {
    std::unique_lock lock(state->mutex);
    auto done = [&] { return state->finished; };
    if (timeout_ms == kInfinite) {
      state->changed.wait(lock, done);
      finished = true;
    } else {
      // wait_for with a predicate returns the predicate's value, so false means the time-out
      // passed first.
      finished = state->changed.wait_for(lock, std::chrono::milliseconds(timeout_ms), done);
    }
  }
  if (!finished) {
    LOG_ERRO(L"CSimpleThread::DestroyThread线程结束超时 tid:%d ", state->tid);
    g_late_stops.fetch_add(1);
  }
  // A late thread is still joined here, with no time limit.
  thread_.join();
  state_.reset();
  return true;
}

uint32_t CSimpleThread::GetThreadId() const {
  if (!state_) return 0;
  std::lock_guard lock(state_->mutex);
  // Reports 0 as soon as Run has returned, even before the join.
  return state_->finished ? 0 : state_->tid;
}

bool CSimpleThread::IsThreadRunning() const {
  if (!state_) return false;
  std::lock_guard lock(state_->mutex);
  return !state_->finished;
}

bool CSimpleThread::IsStopRequested() const {
  // On a worker, the thread-local run is used only when it belongs to this object; other threads
  // read the owner's state_, which gives false when none is stored.
  const auto* own = static_cast<const RunState*>(t_run_state);
  if (own && own->owner == this) return own->stop.load(std::memory_order_acquire);
  return state_ && state_->stop.load(std::memory_order_acquire);
}

uint32_t CSimpleThread::LateStopsForTesting() { return g_late_stops.load(); }
