// The message loop on GLib's default main context. Posted messages sit in one process-wide
// queue drained by a custom GSource in posting order; each timer is a GLib timeout source.
// Both kinds of source may recurse, so a nested modal run keeps messages and timers flowing.
//
// Locks: `g_queue` (windows, posted messages, registered names) is taken inside GLib's context
// lock by the post source's prepare/check, so no GLib call is ever made while holding it.
// `g_timers` is never taken by GLib callbacks under the context lock, so timer sources are
// attached and destroyed while holding it; it may take `g_queue` inside it, never the reverse.
#include "platform/message_loop.h"

#include <glib.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cwctype>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "platform/clock.h"
#include "platform/last_error.h"

namespace platform {
namespace {

constexpr uintptr_t kFirstWindowHandle = 0x10000;
constexpr uintptr_t kWindowHandleStep = 4;
constexpr uint32_t kFirstRegisteredMessage = 0xC000;
constexpr uint32_t kLastRegisteredMessage = 0xFFFF;
constexpr uint32_t kMinimumTimerMs = 10;
// Fresh thread-timer ids start here, clear of small ids that callers pick themselves.
constexpr uintptr_t kFirstGeneratedTimerId = 0x7F00;
// Bounds one dispatch of the post source so timers and toolkit events are not starved.
constexpr size_t kMaxMessagesPerDispatch = 256;
// Bounds RunPendingForTesting(0) when something keeps re-posting itself.
constexpr int kMaxPendingIterations = 10000;

struct PostedMessage {
  uint64_t serial;
  WindowHandle window;
  uint32_t msg;
  uintptr_t wparam;
  intptr_t lparam;
};

struct QueueState {
  std::mutex mutex;
  std::unordered_map<WindowHandle, std::shared_ptr<WindowProc>> windows;
  std::unordered_set<WindowHandle> destroying;
  uintptr_t next_window = kFirstWindowHandle;
  std::deque<PostedMessage> posted;
  uint64_t next_serial = 1;
  uint64_t quit_serial = 0;  // messages posted before the pending quit have smaller serials
  std::map<std::wstring, uint32_t> registered;
  uint32_t next_registered = kFirstRegisteredMessage;
  GSource* post_source = nullptr;
};

QueueState& Queue() {
  static QueueState* state = new QueueState;  // never destroyed: used by late exit paths
  return *state;
}

struct TimerKey {
  WindowHandle window;
  uintptr_t id;
  bool operator<(const TimerKey& o) const {
    return window != o.window ? std::less<WindowHandle>()(window, o.window) : id < o.id;
  }
};

struct TimerEntry {
  uint64_t serial;
  GSource* source;
  std::shared_ptr<TimerProc> proc;
};

struct TimerState {
  std::mutex mutex;
  std::map<TimerKey, TimerEntry> timers;
  uint64_t next_serial = 1;
  uintptr_t next_generated_id = kFirstGeneratedTimerId;
};

TimerState& Timers() {
  static TimerState* state = new TimerState;
  return *state;
}

// Callback data of one timer source; owned by the source.
struct TimerTag {
  TimerKey key;
  uint64_t serial;
};

std::atomic<bool> g_quit_requested{false};
std::atomic<int> g_quit_code{0};

GMainContext* Context() { return g_main_context_default(); }

bool HasPostedMessages() {
  QueueState& q = Queue();
  std::lock_guard lock(q.mutex);
  return !q.posted.empty();
}

// Whether messages posted before the pending quit request still wait.
bool HasMessagesBeforeQuit() {
  QueueState& q = Queue();
  std::lock_guard lock(q.mutex);
  return !q.posted.empty() && q.posted.front().serial < q.quit_serial;
}

std::shared_ptr<WindowProc> FindWindowProc(WindowHandle window) {
  QueueState& q = Queue();
  std::lock_guard lock(q.mutex);
  auto it = q.windows.find(window);
  return it == q.windows.end() ? nullptr : it->second;
}

gboolean PostSourcePrepare(GSource*, gint* timeout) {
  *timeout = -1;
  return HasPostedMessages();
}

gboolean PostSourceCheck(GSource*) { return HasPostedMessages(); }

gboolean PostSourceDispatch(GSource*, GSourceFunc, gpointer) {
  for (size_t n = 0; n < kMaxMessagesPerDispatch; ++n) {
    PostedMessage m{};
    std::shared_ptr<WindowProc> proc;
    {
      QueueState& q = Queue();
      std::lock_guard lock(q.mutex);
      if (q.posted.empty()) break;
      m = q.posted.front();
      q.posted.pop_front();
      auto it = q.windows.find(m.window);
      if (it != q.windows.end()) proc = it->second;
    }
    if (proc && *proc) (*proc)(m.window, m.msg, m.wparam, m.lparam);
  }
  return G_SOURCE_CONTINUE;
}

GSourceFuncs g_post_source_funcs = {PostSourcePrepare, PostSourceCheck, PostSourceDispatch,
                                    nullptr,           nullptr,         nullptr};

// Attaches the post source on first use. Called without the queue lock held.
void EnsurePostSource() {
  static std::once_flag once;
  std::call_once(once, [] {
    GSource* source = g_source_new(&g_post_source_funcs, sizeof(GSource));
    g_source_set_can_recurse(source, TRUE);
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_name(source, "posted window messages");
    g_source_attach(source, Context());
    Queue().post_source = source;  // kept for the life of the process
  });
}

gboolean TimerFired(gpointer data) {
  const TimerTag* tag = static_cast<const TimerTag*>(data);
  std::shared_ptr<TimerProc> proc;
  {
    TimerState& t = Timers();
    std::lock_guard lock(t.mutex);
    auto it = t.timers.find(tag->key);
    if (it == t.timers.end() || it->second.serial != tag->serial) return G_SOURCE_REMOVE;
    proc = it->second.proc;
  }
  if (proc && *proc) {
    (*proc)(tag->key.id);
  } else if (tag->key.window) {
    std::shared_ptr<WindowProc> wproc = FindWindowProc(tag->key.window);
    if (!wproc) {
      // The window went away while a worker was setting this timer: drop the timer.
      KillTimer(tag->key.window, tag->key.id);
      return G_SOURCE_REMOVE;
    }
    if (*wproc) (*wproc)(tag->key.window, kWmTimer, tag->key.id, 0);
  }
  return G_SOURCE_CONTINUE;
}

void DeleteTimerTag(gpointer data) { delete static_cast<TimerTag*>(data); }

guint RealPeriodMs(uint32_t ms) {
  const double scaled = std::max(ms, kMinimumTimerMs) / TimeScaleForTesting();
  return static_cast<guint>(std::max(1.0, std::round(scaled)));
}

// Destroys every timer of `window`. Takes the timer lock.
void KillWindowTimers(WindowHandle window) {
  TimerState& t = Timers();
  std::lock_guard lock(t.mutex);
  for (auto it = t.timers.begin(); it != t.timers.end();) {
    if (it->first.window == window) {
      g_source_destroy(it->second.source);
      g_source_unref(it->second.source);
      it = t.timers.erase(it);
    } else {
      ++it;
    }
  }
}

std::wstring FoldCase(std::wstring_view name) {
  std::wstring folded(name);
  for (wchar_t& c : folded) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return folded;
}

}  // namespace

WindowHandle CreateMessageWindow(WindowProc proc) {
  EnsurePostSource();
  QueueState& q = Queue();
  std::lock_guard lock(q.mutex);
  auto handle = reinterpret_cast<WindowHandle>(q.next_window);
  q.next_window += kWindowHandleStep;
  q.windows.emplace(handle, std::make_shared<WindowProc>(std::move(proc)));
  return handle;
}

void DestroyWindow(WindowHandle window) {
  std::shared_ptr<WindowProc> proc;
  {
    QueueState& q = Queue();
    std::lock_guard lock(q.mutex);
    auto it = q.windows.find(window);
    if (it == q.windows.end() || q.destroying.count(window)) return;
    q.destroying.insert(window);
    proc = it->second;
  }
  // The window still exists while it handles its destruction, as on Windows.
  if (proc && *proc) (*proc)(window, kWmDestroy, 0, 0);
  KillWindowTimers(window);
  QueueState& q = Queue();
  std::lock_guard lock(q.mutex);
  q.windows.erase(window);
  q.destroying.erase(window);
  std::erase_if(q.posted, [window](const PostedMessage& m) { return m.window == window; });
}

bool IsWindow(WindowHandle window) {
  if (!window) return false;
  QueueState& q = Queue();
  std::lock_guard lock(q.mutex);
  return q.windows.count(window) != 0;
}

bool PostMessage(WindowHandle window, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  {
    QueueState& q = Queue();
    std::lock_guard lock(q.mutex);
    if (!window || !q.windows.count(window)) {
      SetLastError(kErrorInvalidWindowHandle);
      return false;
    }
    q.posted.push_back({q.next_serial++, window, msg, wparam, lparam});
  }
  g_main_context_wakeup(Context());
  return true;
}

intptr_t SendMessage(WindowHandle window, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  if (!IsMainThread()) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  std::shared_ptr<WindowProc> proc = FindWindowProc(window);
  if (!proc) {
    SetLastError(kErrorInvalidWindowHandle);
    return 0;
  }
  return *proc ? (*proc)(window, msg, wparam, lparam) : 0;
}

uint32_t RegisterWindowMessage(std::wstring_view name) {
  if (name.empty()) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  std::wstring key = FoldCase(name);
  QueueState& q = Queue();
  std::lock_guard lock(q.mutex);
  auto it = q.registered.find(key);
  if (it != q.registered.end()) return it->second;
  if (q.next_registered > kLastRegisteredMessage) {
    SetLastError(kErrorNotEnoughMemory);
    return 0;
  }
  const uint32_t value = q.next_registered++;
  q.registered.emplace(std::move(key), value);
  return value;
}

uintptr_t SetTimer(WindowHandle window, uintptr_t id, uint32_t ms, TimerProc proc) {
  if (window ? id == 0 : !proc) {
    SetLastError(kErrorInvalidParameter);
    return 0;
  }
  TimerState& t = Timers();
  std::lock_guard lock(t.mutex);
  if (window && !IsWindow(window)) {
    SetLastError(kErrorInvalidWindowHandle);
    return 0;
  }
  if (!window && (id == 0 || !t.timers.count({nullptr, id}))) {
    // A thread timer keeps a caller's id when it is free; otherwise it gets a fresh one.
    if (id == 0 || t.timers.count({nullptr, id})) {
      do {
        id = t.next_generated_id++;
      } while (id == 0 || t.timers.count({nullptr, id}));
    }
  }
  const TimerKey key{window, id};
  auto old = t.timers.find(key);
  if (old != t.timers.end()) {
    g_source_destroy(old->second.source);
    g_source_unref(old->second.source);
    t.timers.erase(old);
  }
  const uint64_t serial = t.next_serial++;
  GSource* source = g_timeout_source_new(RealPeriodMs(ms));
  g_source_set_can_recurse(source, TRUE);
  g_source_set_callback(source, TimerFired, new TimerTag{key, serial}, DeleteTimerTag);
  t.timers.emplace(key, TimerEntry{serial, source,
                                   proc ? std::make_shared<TimerProc>(std::move(proc)) : nullptr});
  g_source_attach(source, Context());
  return id;
}

bool KillTimer(WindowHandle window, uintptr_t id) {
  TimerState& t = Timers();
  std::lock_guard lock(t.mutex);
  auto it = t.timers.find({window, id});
  if (it == t.timers.end()) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  g_source_destroy(it->second.source);
  g_source_unref(it->second.source);
  t.timers.erase(it);
  return true;
}

int RunMessageLoop() {
  EnsurePostSource();
  while (!(g_quit_requested.load() && !HasMessagesBeforeQuit()))
    g_main_context_iteration(Context(), TRUE);
  g_quit_requested = false;
  return g_quit_code.load();
}

void PostQuitMessage(int exit_code) {
  {
    QueueState& q = Queue();
    std::lock_guard lock(q.mutex);
    q.quit_serial = q.next_serial;
  }
  g_quit_code = exit_code;
  g_quit_requested = true;
  g_main_context_wakeup(Context());
}

bool RunModalLoop(const std::function<bool()>& done) {
  EnsurePostSource();
  while (!done()) {
    if (g_quit_requested.load()) return false;
    g_main_context_iteration(Context(), TRUE);
  }
  return true;
}

bool IsMainThread() { return syscall(SYS_gettid) == getpid(); }

void RunPendingForTesting(uint32_t max_ms) {
  EnsurePostSource();
  if (max_ms == 0) {
    for (int i = 0; i < kMaxPendingIterations && g_main_context_iteration(Context(), FALSE); ++i) {
    }
    return;
  }
  RunUntilForTesting([] { return false; }, max_ms);
}

bool RunUntilForTesting(const std::function<bool()>& condition, uint32_t max_ms) {
  EnsurePostSource();
  bool expired = false;
  GSource* deadline = g_timeout_source_new(max_ms);
  g_source_set_callback(
      deadline,
      [](gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &expired, nullptr);
  g_source_attach(deadline, Context());
  bool met = condition();
  while (!met && !expired) {
    g_main_context_iteration(Context(), TRUE);
    met = condition();
  }
  g_source_destroy(deadline);
  g_source_unref(deadline);
  return met;
}

}  // namespace platform
