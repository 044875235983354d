// An HTTP server on loopback that records every POST (headers, body, multipart form fields) for
// the test to read back, and answers with a status and body the test can change at any time.
// Runs post_receiver.py. Owned by one test; its thread only.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/script_server.h"
#include "tests/support/temp_dir.h"

namespace mdtest {

struct ReceivedPost {
  std::string request_line;                      // "POST /path HTTP/1.1"
  std::string target;                            // "/path?query"
  std::map<std::string, std::string> headers;    // names lower-cased; the last one wins
  std::string body;                              // decoded from chunked transfer when needed
  std::map<std::string, std::string> fields;     // multipart/form-data: name -> value bytes
  std::map<std::string, std::string> filenames;  // parts that carried a file name
};

class PostReceiver {
 public:
  // Starts the receiver on `address` (127.x.y.z); throws std::runtime_error when it cannot.
  explicit PostReceiver(const std::string& address = "127.0.0.1");
  ~PostReceiver();

  uint16_t port() const { return server_->port(); }
  int pid() const { return server_->pid(); }
  std::string Url(const std::string& path) const;
  // Answer later POSTs with `status` and `body` (default 200 "ok").
  void SetResponse(int status, const std::string& body);
  // Every POST recorded so far, in arrival order.
  std::vector<ReceivedPost> Posts() const;
  // Waits up to `timeout_ms` until at least `count` POSTs were recorded; returns them.
  std::vector<ReceivedPost> WaitForPosts(size_t count, int timeout_ms) const;
  void Stop() { server_->Stop(); }

 private:
  std::string address_;
  TempDir dir_;
  std::unique_ptr<ScriptServer> server_;
};

}  // namespace mdtest
