// Clocks on CLOCK_MONOTONIC / CLOCK_REALTIME, with the test time scale applied to the tick
// counter (and, through TimerPeriodForScale in message_loop.cc, to loop timers).
#include "platform/clock.h"

#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace platform {
namespace {

constexpr int64_t kNanosPerMilli = 1000000;
constexpr int64_t kNanosPerSecond = 1000000000;
// 100 ns intervals between 1601-01-01 and 1970-01-01.
constexpr uint64_t kFileTimeUnixEpoch = 116444736000000000ull;

// Whole nanoseconds of the chosen clock.
int64_t NowNanos(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kNanosPerSecond + ts.tv_nsec;
}

// The scaled tick clock: scaled = scaled_anchor + (real - real_anchor) * factor. Re-anchored
// whenever the factor changes so that the clock never jumps.
struct TickScale {
  std::mutex mutex;
  double factor = 1.0;
  int64_t real_anchor_ns = 0;
  int64_t scaled_anchor_ns = 0;
};

// Created on first use; C++ makes that first initialization thread-safe.
TickScale& Scale() {
  static TickScale scale;
  return scale;
}

// Caller holds the mutex. Factor 10 with both anchors at 5 s, read at real 6 s: 5 s + 1 s × 10 =
// 15 s.
int64_t ScaledNanosLocked(TickScale& s, int64_t real_ns) {
  return s.scaled_anchor_ns +
         static_cast<int64_t>(static_cast<double>(real_ns - s.real_anchor_ns) * s.factor);
}

}  // namespace

uint64_t GetTickCount64() {
  const int64_t real_ns = NowNanos(CLOCK_MONOTONIC);
  TickScale& s = Scale();
  std::lock_guard lock(s.mutex);
  // With the scale never changed, the raw monotonic milliseconds are returned.
  if (s.factor == 1.0 && s.real_anchor_ns == s.scaled_anchor_ns)
    return static_cast<uint64_t>(real_ns / kNanosPerMilli);
  return static_cast<uint64_t>(ScaledNanosLocked(s, real_ns) / kNanosPerMilli);
}

// Truncating to 32 bits wraps about every 49.7 days.
uint32_t GetTickCount() { return static_cast<uint32_t>(GetTickCount64()); }

uint64_t GetSystemTimeAsFileTime() {
  return static_cast<uint64_t>(NowNanos(CLOCK_REALTIME) / 100) + kFileTimeUnixEpoch;
}

SystemTime GetLocalTime() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  tm local{};
  localtime_r(&ts.tv_sec, &local);
  SystemTime st{};
  st.wYear = static_cast<uint16_t>(local.tm_year + 1900);
  st.wMonth = static_cast<uint16_t>(local.tm_mon + 1);
  st.wDayOfWeek = static_cast<uint16_t>(local.tm_wday);
  st.wDay = static_cast<uint16_t>(local.tm_mday);
  st.wHour = static_cast<uint16_t>(local.tm_hour);
  st.wMinute = static_cast<uint16_t>(local.tm_min);
  // A leap second (60) is clamped to 59.
  st.wSecond = static_cast<uint16_t>(local.tm_sec < 60 ? local.tm_sec : 59);
  st.wMilliseconds = static_cast<uint16_t>(ts.tv_nsec / kNanosPerMilli);
  return st;
}

int64_t QueryPerformanceCounter() { return NowNanos(CLOCK_MONOTONIC); }

int64_t QueryPerformanceFrequency() { return kNanosPerSecond; }

uint32_t GetCurrentProcessId() { return static_cast<uint32_t>(getpid()); }

uint32_t GetCurrentThreadId() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

void Sleep(uint32_t ms) {
  // 1500 ms becomes 1 s plus 500000000 ns.
  timespec req{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * kNanosPerMilli};
  // nanosleep writes the remaining time into req, so an interrupted sleep resumes with only the
  // rest.
  while (nanosleep(&req, &req) != 0 && errno == EINTR) {
  }
}

void SetTimeScaleForTesting(double factor) {
  // The negated test also rejects NaN.
  if (!(factor > 0)) return;
  const int64_t real_ns = NowNanos(CLOCK_MONOTONIC);
  TickScale& s = Scale();
  std::lock_guard lock(s.mutex);
  // The current scaled time under the old factor becomes the new anchor, so the clock continues
  // without a jump.
  s.scaled_anchor_ns = ScaledNanosLocked(s, real_ns);
  s.real_anchor_ns = real_ns;
  s.factor = factor;
}

double TimeScaleForTesting() {
  TickScale& s = Scale();
  std::lock_guard lock(s.mutex);
  return s.factor;
}

}  // namespace platform
