// The order in which an HTTP command moves on after an attempt ended: the same address again,
// the next backup URL, the next known address of the host, one fresh name resolution, or the
// end of the request. Decided from a snapshot of the command's lists and counters and the
// attempt's outcome alone, so the whole order reads (and is tested) in one place. Pure
// functions of values; any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/error_pair.h"

// What the command does next.
enum class CommandStep {
  kRetrySameAddress,  // stop, wait the back-off, try the address in use again
  kNextBackupUrl,     // drop the URL in use, go on with the next backup URL
  kNextIp,            // leave the URLs, pin the next known address of the host
  kResolveAgain,      // ask the public resolvers for the host's addresses once more
  kFinish,            // stop and hand the outcome to the caller
};

// Where the command stands when an attempt ended.
struct CommandFallbackState {
  uint32_t attempts = 0;        // attempts on the address in use, the one that ended included
  int32_t max_attempts = 0;     // the request's limit when it has nowhere else to go
  size_t urls = 0;              // entries of the address list; the front one is in use
  size_t ips = 0;               // entries of the IP list
  bool ip_list_mode = false;    // the front IP is the address in use
  bool can_resolve = false;     // the URL names a host that may be resolved again
  bool resolved_again = false;  // the fresh resolution was already tried for this request
};

struct CommandFallback {
  CommandStep step = CommandStep::kFinish;
  // The front IP was the address just tried: remove it before taking the step.
  bool drop_tried_ip = false;

  bool operator==(const CommandFallback&) const = default;
};

// The next step after an attempt ended with outcome (already refined by the error record).
// Transport errors and silence are retried on the same address while the attempts allow (1 per
// address when there is another URL or an IP to go to, else max_attempts), then moved on; HTTP
// errors always move on; anything else (success, a local file or system error) finishes.
// Moving on tries the next backup URL, then the next IP, then one fresh resolution, and
// finishes when none is left.
CommandFallback NextCommandStep(const CommandFallbackState& state, ErrorPair outcome);

// The step's name for log lines and test messages ("retry same address", ...).
const char* CommandStepName(CommandStep step);
