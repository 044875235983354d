// A peer's receive-speed meter: bytes counted as they arrive, sampled once a second into a
// moving average over the last ten samples. Part of every download peer; main thread only.
#pragma once

#include <array>
#include <cstdint>

class PeerSpeedMeter {
 public:
  // Starts with no bytes, no samples and the given tick as the last sample time.
  explicit PeerSpeedMeter(uint32_t now_tick);

  // Counts n more received bytes.
  void Add(uint32_t n) { bytes_ += n; }

  // Takes one sample (bytes per second since the previous one) and returns the new average.
  // Returns 0 and changes nothing while the last sample time is 0.
  uint32_t Sample();
  uint32_t SampleAt(uint32_t now_tick);

  // The average of the last Sample, in bytes per second.
  uint32_t Average() const { return average_; }

 private:
  static constexpr int kMaxSamples = 10;

  uint32_t bytes_ = 0;
  uint32_t last_sample_tick_ = 0;
  uint32_t average_ = 0;
  std::array<double, kMaxSamples> samples_{};  // ring, oldest at first_
  int first_ = 0;
  int count_ = 0;
};
