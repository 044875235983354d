// Clocks against the host's own clocks, and the continuity of the test time scale.
#include "platform/clock.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <thread>

namespace platform {
namespace {

// GetTickCount64 must measure a real sleep in milliseconds.
TEST(ClockTest, TickCounterFollowsRealTime) {
  const uint64_t before = GetTickCount64();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the span the clock must measure
  const uint64_t elapsed = GetTickCount64() - before;
  // The bounds allow for timer granularity and scheduling delay around the 200 ms sleep.
  EXPECT_GE(elapsed, 195u);
  EXPECT_LT(elapsed, 400u);
  // GetTickCount is expected to equal the low 32 bits of GetTickCount64.
  EXPECT_EQ(static_cast<uint32_t>(GetTickCount64()) - GetTickCount(), 0u);
}

TEST(ClockTest, SystemAndLocalTimeAgreeWithTheHost) {
  // Offset between the FILETIME origin and the Unix epoch, in 100-nanosecond units.
  constexpr uint64_t kUnixEpochInFileTime = 116444736000000000ull;
  const time_t now = time(nullptr);
  const uint64_t file_time = GetSystemTimeAsFileTime();
  // Dividing by 10,000,000 turns 100-nanosecond units into seconds, comparable with time().
  const int64_t seconds = static_cast<int64_t>((file_time - kUnixEpochInFileTime) / 10000000ull);
  EXPECT_LE(std::llabs(seconds - now), 1);

  const SystemTime st = GetLocalTime();
  const time_t after = time(nullptr);
  tm local{};
  localtime_r(&after, &local);
  EXPECT_EQ(st.wYear, local.tm_year + 1900);
  EXPECT_EQ(st.wMonth, local.tm_mon + 1);
  // Both count weekdays from Sunday as 0.
  EXPECT_EQ(st.wDayOfWeek, local.tm_wday);
  EXPECT_LT(st.wMilliseconds, 1000);
  const int st_seconds = st.wHour * 3600 + st.wMinute * 60 + st.wSecond;
  const int host_seconds = local.tm_hour * 3600 + local.tm_min * 60 + local.tm_sec;
  // The local time was read before `after`, so the host time can only be equal or later; one
  // second of difference is allowed.
  EXPECT_LE(host_seconds - st_seconds, 1);
}

TEST(ClockTest, PerformanceCounterAdvancesAtItsFrequency) {
  const int64_t freq = QueryPerformanceFrequency();
  ASSERT_GT(freq, 0);
  const int64_t before = QueryPerformanceCounter();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the span the counter must measure
  // Counts times 1000 over counts per second gives milliseconds; for example a frequency of
  // 1,000,000,000 and 100,000,000 counts give 100 ms.
  const double ms = static_cast<double>(QueryPerformanceCounter() - before) * 1000.0 / freq;
  EXPECT_GE(ms, 99.0);
  EXPECT_LT(ms, 300.0);
}

TEST(ClockTest, IdsAreTheKernelsProcessAndThreadIds) {
  EXPECT_EQ(GetCurrentProcessId(), static_cast<uint32_t>(getpid()));
  // The main thread's kernel thread id equals the process id.
  EXPECT_EQ(GetCurrentThreadId(), static_cast<uint32_t>(getpid()));  // the main thread
  uint32_t worker_id = 0;
  std::thread([&] { worker_id = GetCurrentThreadId(); }).join();
  EXPECT_NE(worker_id, 0u);
  EXPECT_NE(worker_id, GetCurrentThreadId());
}

// At scale 20, 100 ms of real time should advance the tick counter by about 2000 ms, hence the
// 1900 to 4000 bounds.
TEST(ClockTest, TimeScaleSpeedsTicksWithoutJumps) {
  const uint64_t start = GetTickCount64();
  SetTimeScaleForTesting(20);
  // Real spans, scaled and unscaled: what the tick counter must turn them into is under test.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const uint64_t scaled = GetTickCount64();
  SetTimeScaleForTesting(1);
  const uint64_t after_reset = GetTickCount64();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const uint64_t later = GetTickCount64();
  EXPECT_GE(scaled - start, 1900u);
  EXPECT_LT(scaled - start, 4000u);
  // Going back to scale 1 must continue from the scaled value rather than jump back to real
  // elapsed time.
  EXPECT_GE(after_reset, scaled) << "the tick counter went back when the scale was reset";
  EXPECT_GE(later - after_reset, 45u);
  EXPECT_LT(later - after_reset, 200u);
  // A zero scale is rejected and leaves the scale at 1.
  SetTimeScaleForTesting(0);  // ignored
  EXPECT_EQ(TimeScaleForTesting(), 1.0);
}

TEST(ClockTest, SleepWaitsRealTime) {
  const auto start = std::chrono::steady_clock::now();
  // Sleep takes milliseconds and must wait at least that much real time.
  Sleep(60);
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      std::chrono::steady_clock::now() - start)
                      .count();
  EXPECT_GE(ms, 60);
  EXPECT_LT(ms, 300);
}

}  // namespace
}  // namespace platform
