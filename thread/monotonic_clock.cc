#include "thread/monotonic_clock.h"

#include <cmath>

#include "platform/clock.h"

namespace {

// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ull;
constexpr double kFileTimeUnitsPerMs = 10000.0;
// The counter and the tick counter may disagree this much between two calls.
constexpr int64_t kTickDisagreementMs = 500;
// The system time may drift this far from the counter before the clock re-anchors.
constexpr double kReanchorDriftMs = 31.25;
// Backward steps smaller than this are hidden.
constexpr double kHiddenBackstepMs = 2000.0;
constexpr int64_t kTickWrap = int64_t{1} << 32;

CMonotonicClock& ProcessClock() {
  static CMonotonicClock clock(
      ClockSources{&platform::GetSystemTimeAsFileTime, &platform::QueryPerformanceCounter,
                   &platform::QueryPerformanceFrequency, &platform::GetTickCount});
  return clock;
}

}  // namespace

CMonotonicClock::CMonotonicClock(const ClockSources& sources) : sources_(sources) {}

double CMonotonicClock::SystemTimeMs() {
  return static_cast<double>(sources_.system_file_time() - kFileTimeUnixEpoch) /
         kFileTimeUnitsPerMs;
}

double CMonotonicClock::PerfCounterMs() {
  std::lock_guard lock(mutex_);
  if (!probed_) {
    frequency_ = sources_.perf_frequency();
    probed_ = true;
  }
  return PerfCounterMsLocked();
}

double CMonotonicClock::PerfCounterMsLocked() {
  if (frequency_ <= 0) return 0;
  const int64_t counter = sources_.perf_counter();
  const uint32_t tick = sources_.tick_count();
  if (have_previous_) {
    int64_t elapsed_ticks = static_cast<int64_t>(tick) - previous_tick_;
    if (elapsed_ticks < 0) elapsed_ticks += kTickWrap;
    // Split so that a long gap between calls cannot overflow the multiplication.
    const int64_t delta = counter - previous_counter_;
    const int64_t elapsed_counter_ms =
        delta / frequency_ * 1000 + delta % frequency_ * 1000 / frequency_;
    if (std::llabs(elapsed_counter_ms - elapsed_ticks) > kTickDisagreementMs) calibrated_ = false;
  }
  previous_counter_ = counter;
  previous_tick_ = tick;
  have_previous_ = true;
  return static_cast<double>(counter) * 1000.0 / static_cast<double>(frequency_);
}

double CMonotonicClock::MonotonicSeconds() {
  const double sys = SystemTimeMs();
  std::lock_guard lock(mutex_);
  if (!probed_) {
    frequency_ = sources_.perf_frequency();
    probed_ = true;
  }
  if (frequency_ <= 0) return sys / 1000.0;
  const double pc = PerfCounterMsLocked();
  if (!calibrated_) {
    // (The 1 ms timer resolution request around this read has no counterpart here.)
    sys_base_ms_ = SystemTimeMs();
    pc_base_ms_ = pc;
    calibrated_ = true;
  }
  const double estimate = sys_base_ms_ + (pc - pc_base_ms_);
  if (std::fabs((pc - pc_base_ms_) - (sys - sys_base_ms_)) > kReanchorDriftMs) calibrated_ = false;
  if (estimate < last_ms_ && last_ms_ - estimate < kHiddenBackstepMs) return last_ms_ / 1000.0;
  last_ms_ = estimate;
  return estimate / 1000.0;
}

double SystemTimeMs() { return ProcessClock().SystemTimeMs(); }
double PerfCounterMs() { return ProcessClock().PerfCounterMs(); }
double MonotonicSeconds() { return ProcessClock().MonotonicSeconds(); }
