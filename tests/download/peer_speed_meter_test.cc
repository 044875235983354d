// The per-peer moving average over ten one-second samples.
#include "peer/peer_speed_meter.h"

#include <gtest/gtest.h>

namespace {

TEST(PeerSpeedMeterTest, AveragesTheLastTenSamples) {
  uint32_t now = 5000;
  PeerSpeedMeter meter(now);
  for (int i = 0; i < 10; ++i) {
    meter.Add(100000);
    now += 1000;
    EXPECT_EQ(meter.SampleAt(now), 100000u);
  }
  now += 1000;
  EXPECT_EQ(meter.SampleAt(now), 90000u);  // the oldest sample is dropped
  EXPECT_EQ(meter.Average(), 90000u);
  for (int i = 0; i < 9; ++i) meter.SampleAt(now += 1000);
  EXPECT_EQ(meter.SampleAt(now += 1000), 0u);  // decays to 0 over ten silent samples
}

TEST(PeerSpeedMeterTest, ScalesByElapsedTimeAndHandlesEdgeTicks) {
  PeerSpeedMeter meter(1000);
  meter.Add(5000);
  EXPECT_EQ(meter.SampleAt(1500), 10000u);  // 5000 bytes in half a second
  meter.Add(7777);
  EXPECT_EQ(meter.SampleAt(1500), 5000u);  // same millisecond: a sample of 0
  // The tick wraps around 2^32 without a negative interval.
  PeerSpeedMeter wrap(0xFFFFFF00u);
  wrap.Add(1000);
  EXPECT_EQ(wrap.SampleAt(0x000002E8u), 1000u);  // 1000 ms later
  // A meter whose last sample time is 0 never samples.
  PeerSpeedMeter unset(0);
  unset.Add(1000);
  EXPECT_EQ(unset.SampleAt(1000), 0u);
  EXPECT_EQ(unset.SampleAt(2000), 0u);
}

}  // namespace
