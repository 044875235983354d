// Free-port probing and readiness checks for servers the fixtures start on loopback
// (127.0.0.0/8 only). Any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

namespace mdtest {

enum class PortKind { kTcp, kUdp, kTcpAndUdp };

// A port that could be bound on every address in `addresses` (all must be 127.x.y.z) at the
// moment of the probe. Throws std::runtime_error when none is found.
uint16_t PickFreePort(const std::vector<std::string>& addresses, PortKind kind = PortKind::kTcp);

// True when a TCP connection to address:port succeeds before `timeout` (retrying every 20 ms).
bool WaitForTcpListener(const std::string& address, uint16_t port,
                        std::chrono::milliseconds timeout);

// Throws std::invalid_argument unless `address` is a dotted IPv4 address inside 127.0.0.0/8.
void RequireLoopback(const std::string& address);

}  // namespace mdtest
