// The process's message loop: message windows with window procedures, posted and sent
// messages, registered messages, window and thread timers, the quit message and nested modal
// runs. Built on GLib's default GMainContext, which GTK shares, so toolkit windows and these
// message windows live in one loop. The loop belongs to the main thread (the process's first
// thread); PostMessage, IsWindow, SetTimer, KillTimer and PostQuitMessage may be called from
// any thread, everything else on the main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

namespace platform {

using WindowHandle = struct WindowTag*;
using WindowProc =
    std::function<intptr_t(WindowHandle, uint32_t msg, uintptr_t wparam, intptr_t lparam)>;
using TimerProc = std::function<void(uintptr_t id)>;

inline constexpr uint32_t kWmDestroy = 0x0002;
inline constexpr uint32_t kWmClose = 0x0010;
inline constexpr uint32_t kWmQuit = 0x0012;
inline constexpr uint32_t kWmTimer = 0x0113;
inline constexpr uint32_t kWmUser = 0x0400;
inline constexpr uint32_t kWmApp = 0x8000;

// Error code set when a call names a window that does not exist (ERROR_INVALID_WINDOW_HANDLE).
inline constexpr uint32_t kErrorInvalidWindowHandle = 1400;

// Creates a message-only window whose messages go to `proc`. Main thread. Never returns null.
// Handles are never reused within a process.
WindowHandle CreateMessageWindow(WindowProc proc);

// Sends kWmDestroy to the window's procedure, kills its timers, drops its posted messages that
// are still queued and forgets it. A null or unknown handle is ignored. Main thread; the
// window's own procedure may destroy it.
void DestroyWindow(WindowHandle window);

// Whether `window` names a live window. Any thread.
bool IsWindow(WindowHandle window);

// Queues a message for the window and wakes the loop. Any thread. Messages are delivered in
// posting order. Returns false (last error kErrorInvalidWindowHandle) for a destroyed or
// unknown window.
bool PostMessage(WindowHandle window, uint32_t msg, uintptr_t wparam, intptr_t lparam);

// Calls the window's procedure at once and returns its result. Main thread only; returns 0
// for an unknown window or when called from another thread (last error set).
intptr_t SendMessage(WindowHandle window, uint32_t msg, uintptr_t wparam, intptr_t lparam);

// Returns the message number for `name` in 0xC000..0xFFFF; the same name (compared without
// regard to case) always gives the same number. Returns 0 for an empty name or when the range
// is exhausted. Any thread.
uint32_t RegisterWindowMessage(std::wstring_view name);

// Starts or replaces a periodic timer. Any thread (the timer always fires on the main thread).
// With a window: the timer (window, id) fires every `ms` milliseconds, calling `proc(id)` when
// given, else sending kWmTimer (wparam = id) to the window; returns `id`, or 0 when the window
// does not exist or id is 0. Without a window (a thread timer): replaces the thread timer `id`
// when one exists, else creates one under `id` when that id is non-zero and free, else under a
// fresh id; `proc` is required; returns the timer's id (use it for KillTimer), 0 on failure.
// Periods below 10 ms are raised to 10 ms. A timer does not fire again while it is late.
uintptr_t SetTimer(WindowHandle window, uintptr_t id, uint32_t ms, TimerProc proc = {});

// Stops the timer (window, id); a thread timer when window is null. Any thread. Returns
// false when there is no such timer.
bool KillTimer(WindowHandle window, uintptr_t id);

// Runs the loop on the main thread until PostQuitMessage; returns the quit code and consumes
// the quit request. Messages posted before the quit are delivered first; later ones stay
// queued for a later run.
int RunMessageLoop();

// Asks the running message loop to end with `exit_code`. Any thread. A nested modal run
// ends as well, and the request is kept for the loop outside it.
void PostQuitMessage(int exit_code);

// Runs a nested loop (a modal dialog's) until `done()` returns true or a quit is requested.
// Timers, posted messages and toolkit events keep flowing. `done` is checked after every
// event. Returns true when `done` ended it, false when a quit request did (the request stays
// pending for the outer loop). Main thread only.
bool RunModalLoop(const std::function<bool()>& done);

// True on the process's first thread, which owns the message loop.
bool IsMainThread();

// Test only: runs the loop for `max_ms` real milliseconds, dispatching everything that comes
// due, then returns. With 0 it dispatches only what is ready now. Main thread.
void RunPendingForTesting(uint32_t max_ms);

// Test only: runs the loop until `condition()` is true or `max_ms` real milliseconds passed;
// returns the last value of `condition()`. Main thread.
bool RunUntilForTesting(const std::function<bool()>& condition, uint32_t max_ms);

}  // namespace platform
