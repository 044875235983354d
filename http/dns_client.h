// The program's own DNS client: one A query over UDP to one name server, the acceptance rule
// for its answer and the parser of the answer records (CNAME targets kept apart from the
// addresses). Used by the name-resolution thread of HTTP commands and by the diagnostics
// thread's lookup task. One client per lookup, owned and used by one worker thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Size of the query buffer: the header, the longest name the buffer holds and the question's
// type and class.
inline constexpr size_t kDnsQueryBufferSize = 271;
inline constexpr size_t kDnsHeaderSize = 12;
// A datagram larger than this is cut by the receive.
inline constexpr size_t kDnsMaxDatagram = 1024;
// Longest name (dotted text plus its terminator) that a response may carry.
inline constexpr size_t kDnsMaxNameBytes = 128;
inline constexpr uint16_t kDnsQueryFlags = 0x0100;   // standard query, recursion desired
inline constexpr uint16_t kDnsAcceptMask = 0xFB7F;   // ignores the AA and RA bits
inline constexpr uint16_t kDnsAcceptFlags = 0x8100;  // response, no truncation, RD, rcode 0
inline constexpr uint16_t kDnsTypeA = 1;
inline constexpr uint16_t kDnsTypeCname = 5;
inline constexpr uint16_t kDnsClassIn = 1;
// One wait for the socket, and the limit of one query, on the DNS clock.
inline constexpr uint32_t kDnsPollMs = 100;
inline constexpr uint32_t kDnsTimeoutMs = 1500;
// The elapsed time reported for a query that timed out.
inline constexpr uint32_t kDnsTimedOutElapsedMs = 1501;

// Writes the A query for host under id into *packet (12-byte header, the name as labels,
// type 1, class 1). Empty pieces between dots are skipped. False, with *packet untouched, when
// a piece is longer than 63 bytes or the query would not fit kDnsQueryBufferSize.
bool EncodeDnsQuery(std::string_view host, uint16_t id, std::string* packet);

// Whether a datagram answers a query with id: same id, flags accepted by kDnsAcceptMask and
// at least one answer record.
bool IsAcceptedDnsResponse(std::string_view datagram, uint16_t id);

// Reads the answer records of an accepted response: A records as "%d.%d.%d.%d" into
// *addresses, CNAME targets into *names (when names is not null), in answer order. False when
// the datagram is cut short, a question name uses a compression pointer, a name does not fit
// kDnsMaxNameBytes, or a compression pointer loops or points outside the datagram.
bool ParseDnsResponse(std::string_view datagram, std::vector<std::string>* addresses,
                      std::vector<std::string>* names);

// The DNS clock in milliseconds. Any thread.
uint64_t DnsClockNow();

// The query id of this process: the low 16 bits of the process id.
uint16_t DnsQueryId();

// "a.b.c.d" or "a.b.c.d:port" (the port then overrides default_port). False for anything
// else, and for port 0.
bool ParseDnsServer(std::string_view server, uint16_t default_port, uint32_t* address_be,
                    uint16_t* port);

// Wakes a client waiting in Resolve so that a stopping thread ends at once. Signal may be
// called from any thread; the object is owned by the thread object that runs the client.
class CDnsCancel {
 public:
  CDnsCancel();
  ~CDnsCancel();
  CDnsCancel(const CDnsCancel&) = delete;
  CDnsCancel& operator=(const CDnsCancel&) = delete;

  void Signal();
  // Makes the object usable for another run.
  void Reset();
  bool IsSignalled() const;
  int fd() const { return fd_; }

 private:
  int fd_ = -1;  // eventfd, readable once signalled
};

struct DnsAnswer {
  bool ok = false;
  std::vector<std::string> addresses;  // in answer order
  std::vector<std::string> names;      // CNAME targets
  uint32_t elapsed_ms = 0;
};

class CDnsClient {
 public:
  // Opens the UDP socket; IsReady tells whether that worked. cancel may be null.
  explicit CDnsClient(const CDnsCancel* cancel = nullptr);
  ~CDnsClient();
  CDnsClient(const CDnsClient&) = delete;
  CDnsClient& operator=(const CDnsClient&) = delete;

  bool IsReady() const { return fd_ >= 0; }
  // The local UDP port, once the first query was sent; 0 before.
  uint16_t local_port() const;

  // Sends one A query for host to server ("a.b.c.d[:port]", port default_port) and waits up to
  // kDnsTimeoutMs on the DNS clock for an accepted answer from that server; datagrams that are
  // not accepted are ignored. Fails at once when the socket is missing, the host cannot be
  // encoded, the server is malformed, the send fails, an accepted answer cannot be parsed or
  // the cancel object is signalled. A time-out reports kDnsTimedOutElapsedMs.
  DnsAnswer Resolve(std::string_view host, std::string_view server, uint16_t default_port);

 private:
  int fd_ = -1;
  const CDnsCancel* cancel_;
};

// The port every DNS query goes to unless the server names its own: the deployment table's.
uint16_t DefaultDnsPort();

// Joins addresses with ";".
std::string JoinDnsAddresses(const std::vector<std::string>& addresses);
