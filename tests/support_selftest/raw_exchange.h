// A raw TCP client for checking what a test server puts on the wire, byte for byte.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace mdtest {

struct RawReply {
  enum class End { kClosed, kReset, kTimedOut, kConnectFailed };
  std::string bytes;
  End end = End::kConnectFailed;
};

// Connects to address:port, sends `request`, and reads until the peer closes or resets or
// `quiet` passes without a byte arriving.
RawReply RawExchange(const std::string& address, uint16_t port, const std::string& request,
                     std::chrono::milliseconds quiet);

}  // namespace mdtest
