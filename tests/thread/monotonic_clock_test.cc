// The dispatcher's clocks over a scripted system time, performance counter and tick counter.
#include "thread/monotonic_clock.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

constexpr uint64_t kUnixEpochInFileTime = 116444736000000000ull;

// Scripted time, in milliseconds; the counter runs at 1 kHz.
struct FakeTime {
  double system_ms = 1.7e12;
  int64_t counter_ms = 5000;
  uint32_t tick = 100000;
  int64_t frequency = 1000;
} g_time;

uint64_t FakeFileTime() {
  return kUnixEpochInFileTime + static_cast<uint64_t>(std::llround(g_time.system_ms * 10000));
}
int64_t FakeCounter() { return g_time.counter_ms; }
int64_t FakeFrequency() { return g_time.frequency; }
uint32_t FakeTick() { return g_time.tick; }

class MonotonicClockTest : public testing::Test {
 protected:
  void SetUp() override { g_time = FakeTime{}; }

  // Advances all three sources by `ms`; the system time by `ms + system_extra_ms`, the tick
  // counter by `ms + tick_extra_ms`.
  static void Advance(int64_t ms, double system_extra_ms = 0, int64_t tick_extra_ms = 0) {
    g_time.counter_ms += ms;
    g_time.system_ms += static_cast<double>(ms) + system_extra_ms;
    g_time.tick += static_cast<uint32_t>(ms + tick_extra_ms);
  }

  CMonotonicClock clock_{ClockSources{&FakeFileTime, &FakeCounter, &FakeFrequency, &FakeTick}};
};

TEST_F(MonotonicClockTest, SystemTimeIsMillisecondsSinceNineteenSeventy) {
  g_time.system_ms = 1234.5;
  EXPECT_DOUBLE_EQ(clock_.SystemTimeMs(), 1234.5);
}

TEST_F(MonotonicClockTest, FollowsTheCounterFromTheSystemTimeAnchor) {
  const double t0 = clock_.MonotonicSeconds();
  EXPECT_DOUBLE_EQ(t0, 1.7e9);
  // Drift below 31.25 ms is not corrected: the counter rules.
  Advance(100, 20);
  EXPECT_DOUBLE_EQ(clock_.MonotonicSeconds(), t0 + 0.1);
  Advance(100);
  EXPECT_DOUBLE_EQ(clock_.MonotonicSeconds(), t0 + 0.2);
}

TEST_F(MonotonicClockTest, SmallBackwardSystemStepIsHiddenThenReanchored) {
  const double t0 = clock_.MonotonicSeconds();
  Advance(100, -1000);  // the system clock goes back a second
  EXPECT_DOUBLE_EQ(clock_.MonotonicSeconds(), t0 + 0.1) << "still on the counter this call";
  Advance(10);  // re-anchored on the system time, which is behind: hidden
  EXPECT_DOUBLE_EQ(clock_.MonotonicSeconds(), t0 + 0.1);
  Advance(985);
  EXPECT_DOUBLE_EQ(clock_.MonotonicSeconds(), t0 + 0.1) << "never goes back";
  Advance(20);  // the re-anchored clock has caught up
  EXPECT_NEAR(clock_.MonotonicSeconds(), t0 + 0.115, 1e-6);
}

TEST_F(MonotonicClockTest, LargeSystemStepsAreFollowedAtTheNextCall) {
  const double t0 = clock_.MonotonicSeconds();
  Advance(100, 5000);
  EXPECT_DOUBLE_EQ(clock_.MonotonicSeconds(), t0 + 0.1);
  Advance(100);
  EXPECT_NEAR(clock_.MonotonicSeconds(), t0 + 5.2, 1e-6);
  Advance(100, -3000);  // back by more than 2 s: the clock follows
  clock_.MonotonicSeconds();
  Advance(100);
  EXPECT_NEAR(clock_.MonotonicSeconds(), t0 + 2.4, 1e-6);
}

TEST_F(MonotonicClockTest, CounterDisagreeingWithTheTickCounterForcesAReanchor) {
  const double t0 = clock_.MonotonicSeconds();
  // 20 ms of drift alone would be kept (see above); the tick check re-anchors at once.
  Advance(100, 20, 600);
  EXPECT_NEAR(clock_.MonotonicSeconds(), t0 + 0.12, 1e-6);
  Advance(100);
  EXPECT_NEAR(clock_.MonotonicSeconds(), t0 + 0.22, 1e-6);
}

TEST_F(MonotonicClockTest, TickCounterWrapIsNotADisagreement) {
  g_time.tick = 0xFFFFFF00u;
  const double t0 = clock_.MonotonicSeconds();
  Advance(356, 20);  // the tick counter wraps to 0x64
  ASSERT_EQ(g_time.tick, 0x64u);
  EXPECT_DOUBLE_EQ(clock_.MonotonicSeconds(), t0 + 0.356);
  Advance(100);
  EXPECT_NEAR(clock_.MonotonicSeconds(), t0 + 0.456, 1e-6) << "no re-anchor expected";
}

TEST_F(MonotonicClockTest, WithoutACounterItIsTheSystemTime) {
  g_time.frequency = 0;
  EXPECT_DOUBLE_EQ(clock_.MonotonicSeconds(), 1.7e9);
  g_time.system_ms -= 500;  // even backwards
  EXPECT_DOUBLE_EQ(clock_.MonotonicSeconds(), 1.7e9 - 0.5);
}

TEST_F(MonotonicClockTest, ProcessClockAdvancesWithRealTime) {
  const double a = MonotonicSeconds();
  const double b = MonotonicSeconds();
  EXPECT_GE(b, a);
  EXPECT_NEAR(a, SystemTimeMs() / 1000.0, 1.0);
}

}  // namespace
