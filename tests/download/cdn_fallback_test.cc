// When a task brings in its CDN source: after every HTTP source failed, or after the sources
// stayed slow for longer than the limit; once at most, never without a host.
#include "download/cdn_fallback.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "download/download_constants.h"

namespace {

constexpr uint32_t kLimit = download::kSlowSourceLimitMs;
constexpr int64_t kMinSpeed = 100;

TEST(CdnFallbackTest, SlowSourcesBringInTheCdnOnlyAfterTheLimit) {
  struct Case {
    const char* name;
    std::wstring host;
    uint32_t start;
    std::vector<std::pair<int64_t, uint32_t>> ticks;  // (summed speed, tick)
    bool due;                                         // after the last tick
  };
  // The uint32_t sums in the wrap cases pass the maximum and wrap modulo 2^32, as a real tick
  // counter does.
  constexpr uint32_t kNearWrap = 0xFFFFFFFFu - 5000;
  // With start 1000, a tick at 1000 + kLimit is slow for exactly the limit and is not due, while
  // one tick later is, so only a longer spell counts; a speed equal to kMinSpeed counts as fast.
  const std::vector<Case> cases = {
      {"slow for exactly the limit", L"cdn", 1000, {{10, 1000 + kLimit}}, false},
      {"slow one tick longer", L"cdn", 1000, {{10, 1000 + kLimit + 1}}, true},
      {"a fast tick restarts the clock",
       L"cdn",
       1000,
       {{200, 1000 + kLimit}, {10, 1000 + kLimit + 1}},
       false},
      {"the minimum speed itself is fast",
       L"cdn",
       1000,
       {{kMinSpeed, 1000 + kLimit}, {0, 1000 + kLimit + 9}},
       false},
      {"no host, no CDN", L"", 1000, {{0, 1000 + 10 * kLimit}}, false},
      {"fast just before the tick count wraps",
       L"cdn",
       kNearWrap,
       {{200, kNearWrap}, {200, kNearWrap + 1000}},
       false},
      {"slow across the wrap", L"cdn", kNearWrap, {{10, kNearWrap + kLimit + 1}}, true},
  };
  for (const Case& c : cases) {
    CCdnFallback cdn(c.host, kMinSpeed);
    cdn.OnRunStarted(c.start);
    bool due = false;
    // Only the last tick's answer is checked; earlier ticks act through the state they leave, such
    // as a fast one restarting the slow clock.
    for (const auto& [speed, now] : c.ticks) due = cdn.SlowForTooLong(speed, now);
    EXPECT_EQ(due, c.due) << c.name;
  }
}

TEST(CdnFallbackTest, TheCdnComesOnceWithTheUrlsHostReplaced) {
  CCdnFallback cdn(L"cdn.example", kMinSpeed);
  cdn.OnRunStarted(1000);
  EXPECT_FALSE(cdn.DueAfterFailure(/*http_source_left=*/true));
  // Due only once no HTTP source is left.
  EXPECT_TRUE(cdn.DueAfterFailure(/*http_source_left=*/false));
  // Only the host changes; scheme, port and path are kept.
  EXPECT_EQ(cdn.Switch(L"http://pkg.example:8080/dl/pkg.bin"),
            L"http://cdn.example:8080/dl/pkg.bin");
  // Once switched, neither a failure nor a long slow spell brings the CDN in again.
  EXPECT_FALSE(cdn.DueAfterFailure(false));
  EXPECT_FALSE(cdn.SlowForTooLong(0, 1000 + 10 * kLimit));
  EXPECT_FALSE(CCdnFallback(L"", kMinSpeed).DueAfterFailure(false));
}

}  // namespace
