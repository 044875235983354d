// Numbers of the download engine: block sizes, timing limits and result codes. Those the
// sources need themselves live with them (peer/peer_constants.h) and are seen here too.
// Shared by the queue and the tasks; plain constants, no thread concerns.
#pragma once

#include <cstdint>

#include "peer/peer_constants.h"

namespace download {

// A block handed to an HTTP source; the last block of a gap may be shorter.
inline constexpr int64_t kHttpBlockSize = 1310720;
// A block handed to any other kind of source.
inline constexpr int64_t kOtherBlockSize = 262144;

// A source with no work left takes over the far half of another source's run only when that
// run has at least this many blocks not yet begun: a shorter tail ends sooner where it is than
// with a second source that first needs a round trip (and the cut costs the first source its
// connection).
inline constexpr int64_t kMinTakenTailBlocks = 4;
// ... unless that source, at its average speed, would need at least this long for the tail.
inline constexpr int64_t kSlowTailMs = 2000;

// Sources a task runs before any CDN switch: the domain source and two address sources.
inline constexpr int kMaxPeers = 3;

// The queue drives every task once a second.
inline constexpr uint32_t kTaskTickMs = 1000;
// A task without any source for longer than this ends with kCodeNoSource.
inline constexpr uint32_t kNoSourceLimitMs = 10000;
// Sources slower than the CDN minimum speed for longer than this bring in the CDN.
inline constexpr uint32_t kSlowSourceLimitMs = 20000;
// Running requests of the download engine's scheduler.
inline constexpr int kDownloadSchedulerLimit = 10;

// The final rename is retried this many times, waiting i * 100 + 1 ms after the i-th failure.
inline constexpr int kRenameRetries = 10;

// Program error codes (et 3) of a task's end.
inline constexpr int32_t kCodeNoSource = 809;
inline constexpr int32_t kCodeCreateFile = 6;
// The final rename failed without a system error code to report (with one, the task reports
// (1, that code): (1, 5) for a target that cannot be replaced, (1, 2) for a data file gone).
inline constexpr int32_t kCodeRenameFailed = 810;

// Speed samples kept per peer for its moving average.
inline constexpr int kSpeedSamples = 10;

// File name suffixes beside the target.
inline constexpr wchar_t kDataFileSuffix[] = L".kxdt";
inline constexpr wchar_t kMetaFileSuffix[] = L".kxmt";
inline constexpr wchar_t kMetaTempSuffix[] = L".mbk";

}  // namespace download
