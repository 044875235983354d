// Numbers of a download source: how long its transfer may stay silent, how often it tries a
// block, and the result of a block cut short. Plain constants, no thread concerns.
#pragma once

#include <cstdint>

namespace download {

// A peer transfer with no data for longer than this is ended by the scheduler.
inline constexpr uint32_t kPeerInactivityMs = 16000;
// A block is tried at most this many times in a row by one peer.
inline constexpr uint32_t kMaxAttemptsPerBlock = 3;

// libcurl's partial-file result (CURLE_PARTIAL_FILE, with et 5): what a block attempt that
// ended before every byte of the block arrived reports, however the answer ended.
inline constexpr int32_t kEcPartialBlock = 18;

}  // namespace download
