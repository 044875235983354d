// The command's fallback order as one table: where the command stands, how the attempt ended,
// and the step it must take.
#include "http/command_fallback.h"

#include <gtest/gtest.h>

namespace {

constexpr ErrorPair kOk{};
constexpr ErrorPair kTimedOut{kEtCurl, 28};
constexpr ErrorPair kSilent{kEtUser, kEcInactive};
constexpr ErrorPair kNotFound{kEtHttp, 404};
constexpr ErrorPair kDiskFull{kEtSys, 112};
constexpr ErrorPair kRefusedStart{kEtUser, kEcAlreadyRunning};

TEST(CommandFallbackTest, NextStepForEveryStateAndOutcome) {
  using S = CommandStep;
  // attempts, max, urls, ips, ip mode, can resolve, resolved again.
  struct Case {
    const char* what;
    CommandFallbackState state;
    ErrorPair outcome;
    CommandFallback next;
  } cases[] = {
      // One numeric URL: three attempts, then the end.
      {"success ends", {1, 2, 1, 0, false, false, false}, kOk, {S::kFinish}},
      {"transport error, first attempt",
       {1, 2, 1, 0, false, false, false},
       kTimedOut,
       {S::kRetrySameAddress}},
      {"transport error, second attempt",
       {2, 2, 1, 0, false, false, false},
       kTimedOut,
       {S::kRetrySameAddress}},
      {"transport error, third attempt",
       {3, 2, 1, 0, false, false, false},
       kTimedOut,
       {S::kFinish}},
      {"silence is retried like a transport error",
       {1, 2, 1, 0, false, false, false},
       kSilent,
       {S::kRetrySameAddress}},
      {"no attempts allowed", {1, -1, 1, 0, false, false, false}, kTimedOut, {S::kFinish}},
      {"http error is never retried", {1, 2, 1, 0, false, false, false}, kNotFound, {S::kFinish}},
      {"other own code ends", {1, 2, 1, 0, false, false, false}, kRefusedStart, {S::kFinish}},
      // Backup URLs: one attempt each, HTTP errors move on at once, local errors never do.
      {"backup: first failure retried",
       {1, 2, 2, 0, false, false, false},
       kTimedOut,
       {S::kRetrySameAddress}},
      {"backup: second failure moves on",
       {2, 2, 2, 0, false, false, false},
       kTimedOut,
       {S::kNextBackupUrl}},
      {"backup: http error moves on",
       {1, 2, 2, 0, false, false, false},
       kNotFound,
       {S::kNextBackupUrl}},
      {"backup: disk full ends", {1, 2, 2, 0, false, false, false}, kDiskFull, {S::kFinish}},
      {"backup before ips", {2, 2, 2, 3, false, true, false}, kTimedOut, {S::kNextBackupUrl}},
      // A named host: the known addresses, then one fresh resolution.
      {"named host resolved again",
       {3, 2, 1, 0, false, true, false},
       kTimedOut,
       {S::kResolveAgain}},
      {"http error resolves again too",
       {1, 2, 1, 0, false, true, false},
       kNotFound,
       {S::kResolveAgain}},
      {"resolution tried once only", {3, 2, 1, 0, false, true, true}, kTimedOut, {S::kFinish}},
      {"ips: url retried once first",
       {1, 2, 1, 2, false, true, false},
       kTimedOut,
       {S::kRetrySameAddress}},
      {"ips: url gives way to the first ip",
       {2, 2, 1, 2, false, true, false},
       kTimedOut,
       {S::kNextIp}},
      {"ips: tried ip dropped, next one",
       {2, 2, 0, 2, true, true, false},
       kTimedOut,
       {S::kNextIp, true}},
      {"ips: last ip gives way to resolution",
       {2, 2, 0, 1, true, true, false},
       kTimedOut,
       {S::kResolveAgain, true}},
      {"ips: last resolved ip ends", {2, 2, 0, 1, true, true, true}, kTimedOut, {S::kFinish, true}},
      {"ips: success ends", {1, 2, 0, 2, true, true, false}, kOk, {S::kFinish, true}},
      // Addresses given with a numeric URL are never pinned, but they still cut the attempts.
      {"numeric url with ips: one retry",
       {1, 2, 1, 2, false, false, false},
       kTimedOut,
       {S::kRetrySameAddress}},
      {"numeric url with ips: then the end",
       {2, 2, 1, 2, false, false, false},
       kTimedOut,
       {S::kFinish}},
  };
  for (const Case& c : cases) {
    const CommandFallback next = NextCommandStep(c.state, c.outcome);
    EXPECT_EQ(next.step, c.next.step) << c.what << ": " << CommandStepName(next.step)
                                      << " instead of " << CommandStepName(c.next.step);
    EXPECT_EQ(next.drop_tried_ip, c.next.drop_tried_ip) << c.what;
  }
}

}  // namespace
