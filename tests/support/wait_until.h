// Waiting in a test for something another thread or process brings about, instead of sleeping
// for a fixed time and hoping it happened. Where the condition needs the main loop to run, use
// platform::RunUntilForTesting instead. Any thread.
#pragma once

#include <chrono>
#include <functional>

namespace mdtest {

// The default deadline of a wait: long enough that only a failing test ever reaches it, so a
// slow or loaded machine makes a test slower, never red.
inline constexpr std::chrono::milliseconds kWaitDeadline{30000};

// How often a wait checks by default: short enough not to add to a test's time.
inline constexpr std::chrono::milliseconds kWaitPoll{5};

// Checks `condition` every `poll` until it holds or `timeout` has passed (a condition that is
// costly to check, such as one that starts a process, asks less often). True when it held; the
// last check comes after the deadline, so a condition met just in time counts.
bool WaitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds timeout = kWaitDeadline,
               std::chrono::milliseconds poll = kWaitPoll);

}  // namespace mdtest
