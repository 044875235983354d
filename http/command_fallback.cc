/*
 * Picks an HTTP command's next step from a snapshot of its counters and the attempt's outcome. The
 * checks run in a fixed order: the same address while retryable attempts remain, then a backup
 * URL, then another IP, then one fresh resolution, and otherwise finish.
 */
#include "http/command_fallback.h"

#include <algorithm>

namespace {

// With somewhere else to go, one attempt per address is enough.
constexpr uint32_t kAttemptsWithAlternatives = 1;

bool IsRetryable(ErrorPair outcome) {
  return (outcome.et == kEtCurl && outcome.ec != 0) ||
         (outcome.et == kEtUser && outcome.ec == kEcInactive);
}

bool IsHttpError(ErrorPair outcome) { return outcome.et == kEtHttp && outcome.ec != 0; }

uint32_t AttemptLimit(const CommandFallbackState& state) {
  if (state.urls > 1 || state.ips > 0) return kAttemptsWithAlternatives;
  // A negative max_attempts counts as 0. Because the ended attempt is always counted, every
  // retryable outcome then moves on at once.
  return static_cast<uint32_t>(std::max<int32_t>(state.max_attempts, 0));
}

}  // namespace

CommandFallback NextCommandStep(const CommandFallbackState& state, ErrorPair outcome) {
  const bool retryable = IsRetryable(outcome);
  // The ended attempt is included in attempts. With a limit of 1, attempts 1 retries the same
  // address and attempts 2 moves on.
  const bool within_limit = state.attempts <= AttemptLimit(state);
  if (within_limit && retryable) return {CommandStep::kRetrySameAddress};
  // Give up the address in use and move on.
  const bool failover = IsHttpError(outcome) || (!within_limit && retryable);
  if (failover && state.urls > 1) return {CommandStep::kNextBackupUrl};

  // In IP list mode the front IP is the one just tried, so it is not counted as left. For example,
  // ips 1 gives ips_left 0, which leads to a fresh resolution (if none was tried yet) with the
  // drop flag set.
  const bool drop_tried_ip = state.ip_list_mode && state.ips > 0;
  const size_t ips_left = drop_tried_ip ? state.ips - 1 : state.ips;
  if (failover && state.can_resolve) {
    if (ips_left > 0) return {CommandStep::kNextIp, drop_tried_ip};
    if (!state.resolved_again) return {CommandStep::kResolveAgain, drop_tried_ip};
  }
  return {CommandStep::kFinish, drop_tried_ip};
}

const char* CommandStepName(CommandStep step) {
  switch (step) {
    case CommandStep::kRetrySameAddress: return "retry same address";
    case CommandStep::kNextBackupUrl: return "next backup url";
    case CommandStep::kNextIp: return "next ip";
    case CommandStep::kResolveAgain: return "resolve again";
    case CommandStep::kFinish: return "finish";
  }
  return "?";
}
