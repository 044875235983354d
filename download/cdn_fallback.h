// When a download task brings in its CDN source: once every HTTP source has failed, or once the
// sources together stayed below the CDN minimum speed for longer than kSlowSourceLimitMs. The
// switch happens at most once per task, and never without a CDN host. Owned by its task; main
// thread only.
#pragma once

#include <cstdint>
#include <string>

class CCdnFallback {
 public:
  // host: the CDN host that replaces the URL's host (empty: never switch). min_speed: bytes
  // per second below which the sources count as slow.
  CCdnFallback(std::wstring host, int64_t min_speed);

  // A run starts at now: the sources have not been slow yet.
  void OnRunStarted(uint32_t now);
  // The task's tick with the HTTP sources' summed speed: true when the sources have been
  // slower than the minimum speed for longer than kSlowSourceLimitMs, so the CDN is due now.
  bool SlowForTooLong(int64_t speed, uint32_t now);
  // A source failed for good: true when none of the HTTP sources is left and the CDN is due.
  bool DueAfterFailure(bool http_source_left) const;
  // Records the switch and returns url with its host replaced by the CDN host.
  std::wstring Switch(const std::wstring& url);

  const std::wstring& host() const { return host_; }
  int64_t min_speed() const { return min_speed_; }

 private:
  // The CDN may still be brought in.
  bool Available() const { return !switched_ && !host_.empty(); }

  std::wstring host_;
  int64_t min_speed_ = 0;
  // Tick at which the sources last reached the minimum speed (or the run started).
  uint32_t last_fast_time_ = 0;
  bool switched_ = false;
};
