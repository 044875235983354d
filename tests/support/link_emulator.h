// The link emulator (tools/mini_link) started by a test: a relay on loopback in front of a
// server, adding a round trip and pacing every connection at a rate, that counts what each
// connection carried (requests, bytes, pauses). Owned by one test; used from the thread that
// created it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace mdtest {

// One finished connection as the emulator saw it.
struct LinkConnection {
  std::string address;        // the 127.x address the client connected to
  uint64_t requests = 0;      // client-to-server bursts
  uint64_t server_bytes = 0;  // bytes relayed to the client
  double max_gap_ms = 0;      // longest pause between two sends to the client
  uint64_t long_gaps = 0;     // pauses longer than the emulator's threshold (half a round trip)
};

class LinkEmulator {
 public:
  struct Options {
    std::filesystem::path program;  // the built mini_link
    std::vector<std::string> addresses{"127.0.0.1"};
    uint16_t upstream_port = 0;  // the server's port on the same addresses
    uint32_t rtt_ms = 0;
    uint64_t rate = 0;  // bytes per second per connection, server to client; 0 = unlimited
  };

  // Starts the relay and waits until it listens. Throws std::runtime_error when it cannot.
  explicit LinkEmulator(Options options);
  ~LinkEmulator();

  uint16_t port() const { return port_; }
  // Connections that both ends have closed, in the order they ended.
  std::vector<LinkConnection> Connections() const;

 private:
  TempDir dir_;
  std::unique_ptr<ChildProcess> process_;
  uint16_t port_ = 0;
};

}  // namespace mdtest
