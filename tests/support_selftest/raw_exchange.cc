/*
 * Implements RawExchange over a blocking IPv4 socket. It connects, sends the whole request in one
 * call, then alternates poll and recv until the peer closes, resets, or stays silent for `quiet`.
 * How the loop ended is stored in RawReply::end. If the socket, connect or send step fails, the
 * reply keeps its default kConnectFailed and holds no bytes.
 */
#include "tests/support_selftest/raw_exchange.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace mdtest {

RawReply RawExchange(const std::string& address, uint16_t port, const std::string& request,
                     std::chrono::milliseconds quiet) {
  RawReply reply;
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return reply;
  // MSG_NOSIGNAL stops a peer that has already closed from raising SIGPIPE. A send that is short
  // counts as a failure, just like a failed connect.
  if (connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(request.size())) {
    close(fd);
    return reply;
  }
  char buffer[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // poll returns 0 only when no byte came for the whole quiet period. A readable or hung-up
    // socket falls through to recv.
    if (poll(&p, 1, static_cast<int>(quiet.count())) == 0) {
      reply.end = RawReply::End::kTimedOut;
      break;
    }
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      reply.bytes.append(buffer, static_cast<size_t>(n));
      continue;
    }
    // recv returning 0 is an orderly close. ECONNRESET means the peer reset the connection, as the
    // reset modes do.
    reply.end = (n < 0 && errno == ECONNRESET) ? RawReply::End::kReset : RawReply::End::kClosed;
    break;
  }
  close(fd);
  return reply;
}

}  // namespace mdtest
