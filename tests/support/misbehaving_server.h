// An HTTP server on loopback that misbehaves on purpose, chosen per request by the first path
// segment: stalls, wrong lengths, ignored ranges, resets, trickles, broken status and header
// lines (see misbehaving_server.py for the list of modes and query parameters). Its bodies are
// the deterministic content of deterministic_content.h, so the well-behaved parts can be
// checked byte for byte. Owned by one test; its thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/script_server.h"
#include "tests/support/temp_dir.h"

namespace mdtest {

// One request as the server saw it.
struct MisbehavingRequest {
  std::string method;
  std::string target;  // path and query
  std::string range;   // Range header, empty when absent
  std::string user_agent;
  uint64_t connection = 0;  // 1 for the server's first connection, and so on
  bool misbehaved = false;
};

class MisbehavingServer {
 public:
  // Starts the server on `address` (127.x.y.z), on `port` or else on one the kernel picks.
  // Throws std::runtime_error when it cannot.
  explicit MisbehavingServer(const std::string& address = "127.0.0.1", uint16_t port = 0);
  ~MisbehavingServer();

  uint16_t port() const { return server_->port(); }
  int pid() const { return server_->pid(); }
  // "http://<address>:<port>" + path_and_query, e.g. Url("/stall-mid-body/pkg?size=4096").
  std::string Url(const std::string& path_and_query) const;
  std::string HostPort() const;
  // Every request received so far, in order.
  std::vector<MisbehavingRequest> Requests() const;
  // Stops the server; later connections are refused.
  void Stop() { server_->Stop(); }

 private:
  std::string address_;
  TempDir dir_;
  std::unique_ptr<ScriptServer> server_;
};

}  // namespace mdtest
