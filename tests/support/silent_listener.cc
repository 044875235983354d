/*
 * Opens a loopback listener with a zero backlog that never accepts. It then makes non-blocking
 * connections to itself until one stays pending. Those filler sockets stay open as long as the
 * listener does, so the queue stays occupied.
 */
#include "tests/support/silent_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "tests/support/loopback_port.h"

namespace mdtest {
namespace {

constexpr int kMaxFillers = 16;
constexpr int kFillerConnectWaitMs = 200;

}  // namespace

SilentListener::SilentListener(const std::string& address) : address_(address) {
  RequireLoopback(address);
  // sin_port stays 0, so bind picks a free port.
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      listen(listen_fd_, 0) != 0) {
    CloseAll();
    throw std::runtime_error("silent listener: cannot listen on " + address);
  }
  socklen_t len = sizeof sa;
  // Reads back the chosen port; sa now holds it and is the target of the filler connections below.
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);

  // Connect to ourselves until a connection no longer completes: the queue is then full.
  for (int i = 0; i < kMaxFillers; ++i) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) break;
    fillers_.push_back(fd);
    // The connection completed at once and took a queue slot, so the loop tries another.
    if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0) continue;
    pollfd p{fd, POLLOUT, 0};
    // No answer within 200 ms means this connection hangs and the queue is full; the fillers are
    // kept open.
    if (poll(&p, 1, kFillerConnectWaitMs) == 0) return;  // hangs: the queue is full
    int error = 0;
    socklen_t error_len = sizeof error;
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &error_len);
    // A failed connection ends the attempt with an error, as does using all 16 fillers without one
    // hanging.
    if (error != 0) break;
  }
  CloseAll();
  throw std::runtime_error("silent listener: the accept queue did not fill up");
}

SilentListener::~SilentListener() { CloseAll(); }

void SilentListener::CloseAll() {
  for (int fd : fillers_) close(fd);
  fillers_.clear();
  // Setting -1 makes a repeated call close nothing twice.
  if (listen_fd_ >= 0) close(listen_fd_);
  listen_fd_ = -1;
}

std::string SilentListener::HostPort() const { return address_ + ":" + std::to_string(port_); }

std::string SilentListener::Url(const std::string& path) const {
  return "http://" + HostPort() + path;
}

}  // namespace mdtest
