/*
 * Computes speed per sample as bytes since the last sample times 1000 over elapsed ticks, stored
 * in a ten-slot ring whose mean becomes the average.
 */
#include "peer/peer_speed_meter.h"

#include "platform/clock.h"

PeerSpeedMeter::PeerSpeedMeter(uint32_t now_tick) : last_sample_tick_(now_tick) {}

uint32_t PeerSpeedMeter::Sample() { return SampleAt(platform::GetTickCount()); }

uint32_t PeerSpeedMeter::SampleAt(uint32_t now_tick) {
  if (last_sample_tick_ == 0) return 0;
  const uint32_t elapsed = now_tick - last_sample_tick_;
  last_sample_tick_ = now_tick;
  // Unsigned subtraction keeps elapsed right across the tick wrap; zero elapsed records 0.
  const double x = elapsed == 0 ? 0.0 : static_cast<double>(bytes_) * 1000.0 / elapsed;
  bytes_ = 0;
  if (count_ < kMaxSamples) {
    samples_[(first_ + count_) % kMaxSamples] = x;
    ++count_;
  } else {
    samples_[first_] = x;
    first_ = (first_ + 1) % kMaxSamples;
  }
  double sum = 0;
  for (int i = 0; i < count_; ++i) sum += samples_[(first_ + i) % kMaxSamples];
  average_ = static_cast<uint32_t>(sum / count_);
  return average_;
}
