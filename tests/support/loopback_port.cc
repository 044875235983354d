#include "tests/support/loopback_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <random>
#include <stdexcept>
#include <thread>

namespace mdtest {
namespace {

// The number of random ports tried before PickFreePort throws.
constexpr int kProbeAttempts = 200;
// Ports outside the kernel's ephemeral range (32768-60999 by default), so that the port of a
// test server is not taken by an outgoing connection between the probe and the server's bind.
constexpr uint16_t kFirstProbePort = 20000;
constexpr uint16_t kLastProbePort = 32000;

sockaddr_in MakeAddress(const std::string& address, uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  // inet_pton returns 1 only for a valid dotted IPv4 string; 0 (bad text) and -1 both throw.
  if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1)
    throw std::invalid_argument("bad IPv4 address " + address);
  return sa;
}

bool CanBind(const std::string& address, uint16_t port, int type) {
  const int fd = socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int one = 1;
  // With SO_REUSEADDR, a TCP port whose earlier connections are still in TIME_WAIT counts as free.
  if (type == SOCK_STREAM) setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const sockaddr_in sa = MakeAddress(address, port);
  const bool ok = bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
  close(fd);
  return ok;
}

}  // namespace

void RequireLoopback(const std::string& address) {
  const sockaddr_in sa = MakeAddress(address, 0);
  if ((ntohl(sa.sin_addr.s_addr) >> 24) != 127)
    throw std::invalid_argument("test servers listen on 127.0.0.0/8 only, not " + address);
}

uint16_t PickFreePort(const std::vector<std::string>& addresses, PortKind kind) {
  for (const auto& a : addresses) RequireLoopback(a);
  // One generator per thread, seeded once, so concurrent callers share no state.
  static thread_local std::mt19937 rng{std::random_device{}()};
  std::uniform_int_distribution<int> dist(kFirstProbePort, kLastProbePort);
  for (int attempt = 0; attempt < kProbeAttempts; ++attempt) {
    const auto port = static_cast<uint16_t>(dist(rng));
    bool free = true;
    for (const auto& a : addresses) {
      // kTcpAndUdp makes both checks run. kTcp skips the datagram check and kUdp skips the stream
      // check.
      if (kind != PortKind::kUdp && !CanBind(a, port, SOCK_STREAM)) free = false;
      if (kind != PortKind::kTcp && !CanBind(a, port, SOCK_DGRAM)) free = false;
      if (!free) break;
    }
    if (free) return port;
  }
  throw std::runtime_error("no free loopback port found");
}

bool WaitForTcpListener(const std::string& address, uint16_t port,
                        std::chrono::milliseconds timeout) {
  const sockaddr_in sa = MakeAddress(address, port);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The do-while makes at least one connect attempt even with a zero timeout.
  do {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

}  // namespace mdtest
