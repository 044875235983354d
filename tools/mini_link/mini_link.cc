// mini_link: a long-distance link on loopback. A TCP relay between download tools and a local
// HTTP server that delays every byte by half a round trip in each direction and paces each
// connection's server-to-client bytes at a fixed rate. The pacer gives no credit for idle time:
// after a pause the link sends at its rate again, never in a burst (only while bytes wait may a
// relay that was not scheduled in time catch up on up to 20 ms). Used by the download
// benchmark and by tests that need a link with latency; one thread, one process.
//
// usage: mini_link --listen A[,B...] --port P --upstream-port Q [--rtt-ms N] [--rate BYTES/S]
//                  [--stats FILE] [--gap-ms N]
// Connections accepted on address X port P are relayed to X port Q (the server listens on the
// same 127.x addresses). With P = 0 a free port is picked. The line "port P" goes to stdout once
// the relay listens. Every closed connection appends one line to the stats file:
//   conn ID addr A c2s BYTES requests N s2c BYTES first_ms T last_ms T max_gap_ms G gaps K
// where requests counts client-to-server bursts (writes separated by more than 1 ms of
// silence), max_gap_ms is the longest pause between two server-to-client sends after the first
// one, and gaps counts pauses longer than --gap-ms (default: half the round trip). Ends on
// SIGTERM or SIGINT, writing the lines of the connections still open.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int kExitUsage = 64;
constexpr int kExitFailure = 1;
constexpr int64_t kNsPerMs = 1000000;
constexpr int64_t kNsPerS = 1000000000;
// Largest read or write on one socket at a time.
constexpr size_t kChunkBytes = 64 * 1024;
// The pacer may send this much of its rate at once after an idle gap (about one or two timer
// wake-ups' worth): nothing more is saved up while the link has nothing to send.
constexpr int64_t kPacerBurstNs = 2 * kNsPerMs;
constexpr int64_t kPacerMinBurstBytes = 16 * 1024;
// While bytes wait, a relay that was late (not scheduled on a busy machine) may catch up on
// this much of the time it lost, so the link keeps its rate under load.
constexpr int64_t kPacerCatchUpNs = 20 * kNsPerMs;
// A relay direction holds at most this much (plus a round trip at the link rate) before it
// stops reading: the TCP window of the emulated link.
constexpr size_t kQueueFloorBytes = 256 * 1024;
// Client-to-server writes closer together than this count as one request burst.
constexpr int64_t kRequestGapNs = 1 * kNsPerMs;

volatile sig_atomic_t g_stop = 0;

void OnSignal(int) { g_stop = 1; }

int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * kNsPerS + ts.tv_nsec;
}

struct Options {
  std::vector<std::string> addresses;
  uint16_t port = 0;
  uint16_t upstream_port = 0;
  int64_t rtt_ns = 0;
  int64_t rate = 0;  // bytes per second per connection, server to client; 0 = unlimited
  std::string stats_path;
  int64_t gap_threshold_ns = -1;
};

// Bytes that become deliverable at a time.
struct Chunk {
  int64_t ready_ns;
  std::string data;
  size_t offset = 0;
};

// One direction of a relayed connection: a delay line, optionally paced.
struct Direction {
  std::deque<Chunk> queue;
  size_t queued_bytes = 0;
  bool source_eof = false;  // the reading side ended; shut the writing side down when drained
  bool shut = false;
  // Pacer state (server-to-client only). backlogged: bytes were waiting at the last refill.
  double tokens = 0;
  int64_t refill_ns = 0;
  bool backlogged = false;

  bool Drained() const { return queue.empty(); }
  bool HasReady(int64_t now) const { return !queue.empty() && queue.front().ready_ns <= now; }
};

struct Connection {
  uint64_t id = 0;
  std::string address;
  int client = -1;
  int upstream = -1;
  bool connecting = true;
  Direction c2s;
  Direction s2c;
  // Statistics.
  uint64_t c2s_bytes = 0;
  uint64_t requests = 0;
  int64_t last_c2s_read_ns = 0;
  uint64_t s2c_bytes = 0;
  int64_t first_s2c_ns = 0;
  int64_t last_s2c_ns = 0;
  int64_t max_gap_ns = 0;
  uint64_t gaps = 0;
  bool done = false;
};

class Relay {
 public:
  explicit Relay(Options options) : options_(std::move(options)), start_ns_(NowNs()) {
    if (options_.gap_threshold_ns < 0) options_.gap_threshold_ns = options_.rtt_ns / 2;
    queue_cap_ = kQueueFloorBytes + static_cast<size_t>(options_.rate * options_.rtt_ns / kNsPerS);
    burst_bytes_ = std::max<int64_t>(kPacerMinBurstBytes, options_.rate * kPacerBurstNs / kNsPerS);
    catch_up_bytes_ = std::max<int64_t>(burst_bytes_, options_.rate * kPacerCatchUpNs / kNsPerS);
  }

  ~Relay() {
    for (auto& c : connections_) Close(*c);
    for (int fd : listeners_) close(fd);
  }

  // Binds every listening address on one port. False with a message on stderr when it cannot.
  bool Listen() {
    uint16_t port = options_.port;
    for (const std::string& address : options_.addresses) {
      const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      const int one = 1;
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(port);
      if (inet_pton(AF_INET, address.c_str(), &sa.sin_addr) != 1 ||
          (ntohl(sa.sin_addr.s_addr) >> 24) != 127) {
        std::fprintf(stderr, "mini_link: %s is not a loopback address\n", address.c_str());
        close(fd);
        return false;
      }
      if (bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || listen(fd, 64) != 0) {
        std::fprintf(stderr, "mini_link: cannot listen on %s:%u: %s\n", address.c_str(), port,
                     std::strerror(errno));
        close(fd);
        return false;
      }
      if (port == 0) {
        socklen_t len = sizeof sa;
        getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
        port = ntohs(sa.sin_port);
      }
      listeners_.push_back(fd);
      listener_addresses_.push_back(address);
    }
    options_.port = port;
    std::printf("port %u\n", port);
    std::fflush(stdout);
    return true;
  }

  void Run() {
    std::vector<pollfd> fds;
    std::vector<std::pair<Connection*, bool>> owners;  // (connection, is_client) per fd
    while (!g_stop) {
      const int64_t now = NowNs();
      fds.clear();
      owners.clear();
      for (int fd : listeners_) {
        fds.push_back({fd, POLLIN, 0});
        owners.push_back({nullptr, false});
      }
      int64_t wake = now + 100 * kNsPerMs;
      for (auto& cp : connections_) {
        Connection& c = *cp;
        short client_events = 0;
        short upstream_events = 0;
        if (!c.c2s.source_eof && c.c2s.queued_bytes < queue_cap_) client_events |= POLLIN;
        if (c.connecting) {
          upstream_events |= POLLOUT;
        } else {
          if (!c.s2c.source_eof && c.s2c.queued_bytes < queue_cap_) upstream_events |= POLLIN;
          if (c.c2s.HasReady(now)) upstream_events |= POLLOUT;
        }
        if (c.s2c.HasReady(now)) {
          const int64_t at = PacerReadyAt(c.s2c, now);
          if (at <= now) {
            client_events |= POLLOUT;
          } else {
            wake = std::min(wake, at);
          }
        }
        if (!c.c2s.queue.empty() && !c.c2s.HasReady(now))
          wake = std::min(wake, c.c2s.queue.front().ready_ns);
        if (!c.s2c.queue.empty() && !c.s2c.HasReady(now))
          wake = std::min(wake, c.s2c.queue.front().ready_ns);
        fds.push_back({c.client, client_events, 0});
        owners.push_back({&c, true});
        fds.push_back({c.upstream, upstream_events, 0});
        owners.push_back({&c, false});
      }
      const int64_t wait = std::max<int64_t>(0, wake - now);
      timespec timeout{static_cast<time_t>(wait / kNsPerS), static_cast<long>(wait % kNsPerS)};
      const int n = ppoll(fds.data(), fds.size(), &timeout, nullptr);
      if (n < 0 && errno != EINTR) break;
      const int64_t after = NowNs();
      for (size_t i = 0; i < fds.size(); ++i) {
        if (fds[i].revents == 0) continue;
        Connection* c = owners[i].first;
        if (c == nullptr) {
          Accept(fds[i].fd, listener_addresses_[i], after);
          continue;
        }
        if (c->done) continue;
        if (owners[i].second) {
          OnClient(*c, fds[i].revents, after);
        } else {
          OnUpstream(*c, fds[i].revents, after);
        }
      }
      // Directions whose source ended are shut once drained; finished connections go.
      for (auto& cp : connections_) {
        Connection& c = *cp;
        if (c.done) continue;
        if (c.c2s.source_eof && c.c2s.Drained() && !c.c2s.shut && !c.connecting) {
          shutdown(c.upstream, SHUT_WR);
          c.c2s.shut = true;
        }
        if (c.s2c.source_eof && c.s2c.Drained() && !c.s2c.shut) {
          shutdown(c.client, SHUT_WR);
          c.s2c.shut = true;
        }
        if (c.c2s.shut && c.s2c.shut) Finish(c);
      }
      std::erase_if(connections_, [](const auto& c) { return c->done; });
    }
    for (auto& c : connections_) Finish(*c);
  }

 private:
  void Accept(int listener, const std::string& address, int64_t now) {
    for (;;) {
      const int client = accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (client < 0) return;
      const int one = 1;
      setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      const int upstream = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      setsockopt(upstream, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      sockaddr_in sa{};
      sa.sin_family = AF_INET;
      sa.sin_port = htons(options_.upstream_port);
      inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
      auto c = std::make_unique<Connection>();
      c->id = ++next_id_;
      c->address = address;
      c->client = client;
      c->upstream = upstream;
      c->s2c.refill_ns = now;
      if (connect(upstream, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 &&
          errno != EINPROGRESS) {
        Finish(*c);
        continue;
      }
      connections_.push_back(std::move(c));
    }
  }

  // The time at which the pacer lets the head of d out (now when it may go at once).
  int64_t PacerReadyAt(Direction& d, int64_t now) {
    if (options_.rate <= 0) return now;
    Refill(d, now);
    d.backlogged = true;
    const Chunk& head = d.queue.front();
    const double want = std::min<double>(static_cast<double>(head.data.size() - head.offset),
                                         static_cast<double>(kPacerMinBurstBytes / 4));
    if (d.tokens >= want) return now;
    return now + static_cast<int64_t>((want - d.tokens) * kNsPerS / options_.rate) + 1;
  }

  void Refill(Direction& d, int64_t now) {
    if (now <= d.refill_ns) return;
    d.tokens += static_cast<double>(now - d.refill_ns) * options_.rate / kNsPerS;
    d.tokens = std::min<double>(d.tokens,
                                static_cast<double>(d.backlogged ? catch_up_bytes_ : burst_bytes_));
    d.refill_ns = now;
  }

  // Reads what fd has into d with the delay applied; false when fd ended or failed.
  bool ReadInto(int fd, Direction& d, int64_t now, uint64_t* counter) {
    char buffer[kChunkBytes];
    for (;;) {
      if (d.queued_bytes >= queue_cap_) return true;
      const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
      if (n > 0) {
        d.queue.push_back(
            Chunk{now + options_.rtt_ns / 2, std::string(buffer, static_cast<size_t>(n))});
        d.queued_bytes += static_cast<size_t>(n);
        *counter += static_cast<uint64_t>(n);
        continue;
      }
      if (n == 0) return false;
      return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
  }

  // Writes the ready part of d to fd, within the pacer's allowance when paced. Returns the
  // bytes written, or -1 when the peer is gone.
  int64_t WriteFrom(int fd, Direction& d, int64_t now, bool paced) {
    int64_t total = 0;
    while (d.HasReady(now)) {
      Chunk& head = d.queue.front();
      size_t want = std::min(head.data.size() - head.offset, kChunkBytes);
      if (paced && options_.rate > 0) {
        Refill(d, now);
        if (d.tokens < 1) break;
        want = std::min<size_t>(want, static_cast<size_t>(d.tokens));
      }
      const ssize_t n = send(fd, head.data.data() + head.offset, want, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) break;
        return -1;
      }
      if (paced && options_.rate > 0) d.tokens -= static_cast<double>(n);
      head.offset += static_cast<size_t>(n);
      d.queued_bytes -= static_cast<size_t>(n);
      total += n;
      if (head.offset == head.data.size()) d.queue.pop_front();
      if (static_cast<size_t>(n) < want) break;
    }
    d.backlogged = d.HasReady(now);
    return total;
  }

  void OnClient(Connection& c, short revents, int64_t now) {
    if (revents & (POLLIN | POLLHUP | POLLERR)) {
      const uint64_t before = c.c2s_bytes;
      if (!ReadInto(c.client, c.c2s, now, &c.c2s_bytes)) c.c2s.source_eof = true;
      if (c.c2s_bytes > before) {
        if (c.last_c2s_read_ns == 0 || now - c.last_c2s_read_ns > kRequestGapNs) ++c.requests;
        c.last_c2s_read_ns = now;
      }
      if ((revents & POLLERR) != 0) return Finish(c);
    }
    if (revents & POLLOUT) {
      const int64_t sent = WriteFrom(c.client, c.s2c, now, true);
      if (sent < 0) return Finish(c);
      if (sent > 0) {
        if (c.first_s2c_ns == 0) {
          c.first_s2c_ns = now;
        } else {
          const int64_t gap = now - c.last_s2c_ns;
          c.max_gap_ns = std::max(c.max_gap_ns, gap);
          if (gap > options_.gap_threshold_ns) ++c.gaps;
        }
        c.last_s2c_ns = now;
        c.s2c_bytes += static_cast<uint64_t>(sent);
      }
    }
  }

  void OnUpstream(Connection& c, short revents, int64_t now) {
    if (c.connecting) {
      int error = 0;
      socklen_t len = sizeof error;
      getsockopt(c.upstream, SOL_SOCKET, SO_ERROR, &error, &len);
      if (error != 0) return Finish(c);
      c.connecting = false;
      return;
    }
    if (revents & (POLLIN | POLLHUP | POLLERR)) {
      uint64_t ignored = 0;
      if (!ReadInto(c.upstream, c.s2c, now, &ignored)) c.s2c.source_eof = true;
      if ((revents & POLLERR) != 0) return Finish(c);
    }
    if (revents & POLLOUT) {
      if (WriteFrom(c.upstream, c.c2s, now, false) < 0) Finish(c);
    }
  }

  void Close(Connection& c) {
    if (c.client >= 0) close(c.client);
    if (c.upstream >= 0) close(c.upstream);
    c.client = c.upstream = -1;
  }

  void Finish(Connection& c) {
    if (c.done) return;
    c.done = true;
    Close(c);
    if (options_.stats_path.empty() || c.c2s_bytes == 0) return;
    FILE* f = std::fopen(options_.stats_path.c_str(), "a");
    if (f == nullptr) return;
    auto ms = [this](int64_t t) {
      return t == 0 ? 0.0 : static_cast<double>(t - start_ns_) / kNsPerMs;
    };
    std::fprintf(
        f,
        "conn %llu addr %s c2s %llu requests %llu s2c %llu first_ms %.1f last_ms %.1f "
        "max_gap_ms %.1f gaps %llu\n",
        static_cast<unsigned long long>(c.id), c.address.c_str(),
        static_cast<unsigned long long>(c.c2s_bytes), static_cast<unsigned long long>(c.requests),
        static_cast<unsigned long long>(c.s2c_bytes), ms(c.first_s2c_ns), ms(c.last_s2c_ns),
        static_cast<double>(c.max_gap_ns) / kNsPerMs, static_cast<unsigned long long>(c.gaps));
    std::fclose(f);
  }

  Options options_;
  int64_t start_ns_;
  size_t queue_cap_ = kQueueFloorBytes;
  int64_t burst_bytes_ = kPacerMinBurstBytes;
  int64_t catch_up_bytes_ = kPacerMinBurstBytes;
  std::vector<int> listeners_;
  std::vector<std::string> listener_addresses_;
  std::vector<std::unique_ptr<Connection>> connections_;
  uint64_t next_id_ = 0;
};

bool ParseNumber(const char* text, int64_t* out) {
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < 0) return false;
  *out = v;
  return true;
}

const char kUsage[] =
    "usage: mini_link --listen A[,B...] --port P --upstream-port Q [--rtt-ms N]\n"
    "                 [--rate BYTES_PER_SECOND] [--stats FILE] [--gap-ms N]\n";

}  // namespace

int main(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) {
      std::fputs(kUsage, stderr);
      return kExitUsage;
    }
    const char* value = argv[++i];
    int64_t n = 0;
    if (arg == "--listen") {
      std::string list = value;
      size_t begin = 0;
      while (begin <= list.size()) {
        const size_t comma = list.find(',', begin);
        const std::string piece =
            list.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
        if (!piece.empty()) options.addresses.push_back(piece);
        if (comma == std::string::npos) break;
        begin = comma + 1;
      }
      continue;
    }
    if (arg == "--stats") {
      options.stats_path = value;
      continue;
    }
    if (!ParseNumber(value, &n)) {
      std::fprintf(stderr, "mini_link: bad number for %s: %s\n", arg.c_str(), value);
      return kExitUsage;
    }
    if (arg == "--port" && n <= 65535) {
      options.port = static_cast<uint16_t>(n);
    } else if (arg == "--upstream-port" && n > 0 && n <= 65535) {
      options.upstream_port = static_cast<uint16_t>(n);
    } else if (arg == "--rtt-ms") {
      options.rtt_ns = n * kNsPerMs;
    } else if (arg == "--rate") {
      options.rate = n;
    } else if (arg == "--gap-ms") {
      options.gap_threshold_ns = n * kNsPerMs;
    } else {
      std::fputs(kUsage, stderr);
      return kExitUsage;
    }
  }
  if (options.addresses.empty() || options.upstream_port == 0) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  signal(SIGTERM, OnSignal);
  signal(SIGINT, OnSignal);
  signal(SIGPIPE, SIG_IGN);
  Relay relay(std::move(options));
  if (!relay.Listen()) return kExitFailure;
  relay.Run();
  return 0;
}
