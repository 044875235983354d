/*
 * Decides when a task switches to its CDN source and builds the CDN URL. SlowForTooLong tracks the
 * last tick at which the speed reached the minimum. Switch marks the one switch, after which
 * Available is false and both checks return false.
 */
#include "download/cdn_fallback.h"

#include "download/download_constants.h"
#include "util/text_util.h"
#include "util/url_util.h"

CCdnFallback::CCdnFallback(std::wstring host, int64_t min_speed)
    : host_(std::move(host)), min_speed_(min_speed) {}

void CCdnFallback::OnRunStarted(uint32_t now) { last_fast_time_ = now; }

bool CCdnFallback::SlowForTooLong(int64_t speed, uint32_t now) {
  if (!Available()) return false;
  // Reaching the minimum at any tick restarts the window, so only an unbroken slow stretch
  // triggers. For example, started at 1000 and slow until 21001: 21001 - 1000 = 20001 > 20000, so
  // it returns true.
  if (speed >= min_speed_) last_fast_time_ = now;
  // The tick count wraps: compare the time passed, not the ticks themselves.
  return now - last_fast_time_ > download::kSlowSourceLimitMs;
}

bool CCdnFallback::DueAfterFailure(bool http_source_left) const {
  return Available() && !http_source_left;
}

std::wstring CCdnFallback::Switch(const std::wstring& url) {
  switched_ = true;
  std::wstring cdn_url = url;
  util::ReplaceAll(util::UrlHost(url), host_, cdn_url);
  return cdn_url;
}
