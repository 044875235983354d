// The three clocks of the task dispatcher: system milliseconds, performance-counter
// milliseconds cross-checked against the tick counter, and a monotonic high-resolution clock
// anchored to the system time. Process-wide clock state behind a lock; any thread.
#pragma once

#include <cstdint>
#include <mutex>

// Where the clocks read their time; tests substitute their own.
struct ClockSources {
  uint64_t (*system_file_time)();  // FILETIME units
  int64_t (*perf_counter)();
  int64_t (*perf_frequency)();  // 0: no performance counter
  uint32_t (*tick_count)();
};

// The calibrated clock with its state. One process-wide instance serves the free functions
// below; tests build their own over fake sources.
class CMonotonicClock {
 public:
  explicit CMonotonicClock(const ClockSources& sources);

  // Milliseconds since 1970-01-01 00:00 UTC, with fraction.
  double SystemTimeMs();
  // The performance counter in milliseconds. From the second call on, a disagreement of
  // more than 500 ms with the tick counter since the previous call marks the calibration
  // invalid.
  double PerfCounterMs();
  // Seconds on a monotonic clock anchored to the system time; hides backward steps smaller
  // than 2 s and re-anchors after the system time moves more than 31.25 ms against the
  // performance counter.
  double MonotonicSeconds();

 private:
  double PerfCounterMsLocked();

  std::mutex mutex_;  // guards everything below
  ClockSources sources_;
  bool probed_ = false;
  int64_t frequency_ = 0;
  bool calibrated_ = false;
  double sys_base_ms_ = 0;
  double pc_base_ms_ = 0;
  bool have_previous_ = false;
  int64_t previous_counter_ = 0;
  uint32_t previous_tick_ = 0;
  double last_ms_ = 0;
};

double SystemTimeMs();
double PerfCounterMs();
double MonotonicSeconds();
