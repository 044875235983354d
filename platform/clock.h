// Clocks of the Windows world: the tick counter, system and local time, the performance
// counter, process and thread ids, and a test-only time scale.
// Process-wide; every function may be called from any thread.
#pragma once

#include <cstdint>

namespace platform {

// Milliseconds since an arbitrary start (CLOCK_MONOTONIC), wrapping at 2^32 like the
// Windows tick counter. Runs faster under SetTimeScaleForTesting.
uint32_t GetTickCount();

// The same clock as GetTickCount without the wrap.
uint64_t GetTickCount64();

// Current UTC time in FILETIME units: 100 ns intervals since 1601-01-01.
uint64_t GetSystemTimeAsFileTime();

struct SystemTime {
  uint16_t wYear;
  uint16_t wMonth;      // 1..12
  uint16_t wDayOfWeek;  // 0 = Sunday
  uint16_t wDay;
  uint16_t wHour;
  uint16_t wMinute;
  uint16_t wSecond;
  uint16_t wMilliseconds;
};

// The current local time (the host's time zone).
SystemTime GetLocalTime();

// A high-resolution monotonic counter and its ticks per second. Not affected by the test
// time scale.
int64_t QueryPerformanceCounter();
int64_t QueryPerformanceFrequency();

uint32_t GetCurrentProcessId();
// The kernel id of the calling thread.
uint32_t GetCurrentThreadId();

// Blocks the calling thread for `ms` real milliseconds (not scaled).
void Sleep(uint32_t ms);

// Test only: makes GetTickCount/GetTickCount64 and the periods of message-loop timers run
// `factor` times faster than real time (factor 10: a 1000 ms timer fires every 100 ms). The
// tick counter stays continuous across changes. Timers keep the scale they were set with.
// A factor <= 0 is ignored.
void SetTimeScaleForTesting(double factor);

// The current factor (1 unless a test changed it).
double TimeScaleForTesting();

}  // namespace platform
