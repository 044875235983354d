// A TCP listener on loopback that never accepts and whose accept queue is already full, so a
// new connection attempt gets no answer at all (the kernel drops its SYN) until the client gives
// up: the "server that ignores connections" of the connect time-out tests. Owned by one test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace mdtest {

class SilentListener {
 public:
  // Binds a free port on `address` (127.x.y.z) and fills the queue; throws on failure.
  explicit SilentListener(const std::string& address = "127.0.0.1");
  ~SilentListener();
  SilentListener(const SilentListener&) = delete;
  SilentListener& operator=(const SilentListener&) = delete;

  uint16_t port() const { return port_; }
  std::string Url(const std::string& path) const;
  std::string HostPort() const;

 private:
  void CloseAll();

  std::string address_;
  uint16_t port_ = 0;
  int listen_fd_ = -1;
  std::vector<int> fillers_;  // our own connections that occupy the queue
};

}  // namespace mdtest
