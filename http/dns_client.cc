/*
 * Builds a one-question A query, sends it over a non-blocking UDP socket, and waits in poll on
 * that socket and on an optional cancel eventfd. The waits come in slices measured on the DNS
 * clock. Incoming datagrams are filtered by sender, id and flags before ParseDnsResponse walks the
 * question and answer sections, following compression pointers with a bound on jumps. Resolve
 * joins encoding, server parsing, waiting and parsing into one blocking call for a worker thread;
 * CDnsCancel is the only part meant for other threads.
 */
#include "http/dns_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>

#include "platform/clock.h"
#include "platform/text.h"
#include "util/deployment.h"

namespace {

// A label of up to 63 bytes fits its 6-bit length. Larger length bytes are pointers or reserved
// kinds.
constexpr size_t kMaxLabel = 63;
// A length byte with both top bits set starts a two-byte compression pointer.
constexpr uint8_t kPointerBits = 0xC0;
// The low 14 bits of a pointer give an offset from the datagram's start: 0xC00C points to offset
// 12, the first byte after the header.
constexpr uint16_t kPointerOffsetMask = 0x3FFF;
// Fixed part of a resource record after its name: type, class, time to live, data length.
constexpr size_t kRecordFixed = 10;
// Type and class after a question name.
constexpr size_t kQuestionFixed = 4;
constexpr size_t kIpv4Bytes = 4;
// More jumps than this can only be a loop: each jump must land on a label of the datagram.
constexpr int kMaxPointerJumps = 64;

// Big-endian: bytes 0x01 0xBB give 443. Callers must make sure at + 1 lies inside data.
uint16_t ReadU16(std::string_view data, size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(data[at]) << 8) |
                               static_cast<uint8_t>(data[at + 1]));
}

void PutU16(std::string* out, uint16_t value) {
  out->push_back(static_cast<char>(value >> 8));
  out->push_back(static_cast<char>(value & 0xFF));
}

// Reads the name at *pos as dotted text. With pointers allowed, a pointer is followed and the
// name ends there; *pos then moves past the pointer. False on any malformation.
bool ReadName(std::string_view data, size_t* pos, bool allow_pointers, std::string* name) {
  name->clear();
  size_t at = *pos;
  // After the first jump, *pos stays just past that pointer, since the rest of the name lies
  // elsewhere in the datagram.
  bool jumped = false;
  int jumps = 0;
  while (true) {
    if (at >= data.size()) return false;
    const uint8_t length = static_cast<uint8_t>(data[at]);
    if (length == 0) {
      // Without a jump the name ends at its own terminator, so *pos moves past that zero byte.
      if (!jumped) *pos = at + 1;
      break;
    }
    if ((length & kPointerBits) == kPointerBits) {
      if (!allow_pointers || at + 1 >= data.size()) return false;
      // Every pointer followed is counted, so a pointer to itself fails after 64 jumps instead of
      // looping forever.
      if (++jumps > kMaxPointerJumps) return false;
      if (!jumped) *pos = at + 2;
      jumped = true;
      at = ReadU16(data, at) & kPointerOffsetMask;
      continue;
    }
    if (length > kMaxLabel) return false;  // the reserved 01/10 label kinds
    if (at + 1 + length > data.size()) return false;
    if (!name->empty()) name->push_back('.');
    name->append(data.substr(at + 1, length));
    // The name and its terminator must fit the client's name buffer.
    if (name->size() + 1 > kDnsMaxNameBytes) return false;
    at += 1 + length;
  }
  return true;
}

// The real milliseconds that one wait of kDnsPollMs on the DNS clock lasts.
int RealPollMs(uint64_t remaining_clock_ms) {
  const double scale = platform::TimeScaleForTesting();
  const double clock_ms = static_cast<double>(std::min<uint64_t>(kDnsPollMs, remaining_clock_ms));
  return std::max(1, static_cast<int>(std::ceil(clock_ms / (scale > 0 ? scale : 1.0))));
}

}  // namespace

bool EncodeDnsQuery(std::string_view host, uint16_t id, std::string* packet) {
  std::string out;
  out.reserve(kDnsQueryBufferSize);
  // The header holds the id, the flags, one question, and zero answer, authority and additional
  // records.
  PutU16(&out, id);
  PutU16(&out, kDnsQueryFlags);
  PutU16(&out, 1);  // one question
  PutU16(&out, 0);
  PutU16(&out, 0);
  PutU16(&out, 0);
  size_t start = 0;
  while (start <= host.size()) {
    size_t end = host.find('.', start);
    if (end == std::string_view::npos) end = host.size();
    const std::string_view piece = host.substr(start, end - start);
    if (!piece.empty()) {
      if (piece.size() > kMaxLabel) return false;
      out.push_back(static_cast<char>(piece.size()));
      out.append(piece);
    }
    start = end + 1;
  }
  out.push_back('\0');
  PutU16(&out, kDnsTypeA);
  PutU16(&out, kDnsClassIn);
  // With the 12-byte header and 4 bytes of type and class, the encoded name, terminator included,
  // may take at most 255 bytes.
  if (out.size() > kDnsQueryBufferSize) return false;
  *packet = std::move(out);
  return true;
}

// The mask keeps every flag bit except AA and RA. Flags 0x8180 give 0x8100 and pass, while a
// truncated answer (0x8380) or rcode 3 (0x8183) fails.
bool IsAcceptedDnsResponse(std::string_view datagram, uint16_t id) {
  if (datagram.size() < kDnsHeaderSize) return false;
  if (ReadU16(datagram, 0) != id) return false;
  if ((ReadU16(datagram, 2) & kDnsAcceptMask) != kDnsAcceptFlags) return false;
  // Offset 6 holds the answer count; a response with no answers is not accepted.
  return ReadU16(datagram, 6) != 0;
}

bool ParseDnsResponse(std::string_view datagram, std::vector<std::string>* addresses,
                      std::vector<std::string>* names) {
  if (datagram.size() < kDnsHeaderSize) return false;
  const uint16_t questions = ReadU16(datagram, 4);
  const uint16_t answers = ReadU16(datagram, 6);
  size_t pos = kDnsHeaderSize;
  std::string name;
  // Question names must be plain labels. Each question is skipped by its name plus 4 bytes.
  for (uint16_t i = 0; i < questions; ++i) {
    if (!ReadName(datagram, &pos, /*allow_pointers=*/false, &name)) return false;
    if (pos + kQuestionFixed > datagram.size()) return false;
    pos += kQuestionFixed;
  }
  std::vector<std::string> found_addresses;
  std::vector<std::string> found_names;
  for (uint16_t i = 0; i < answers; ++i) {
    if (!ReadName(datagram, &pos, /*allow_pointers=*/true, &name)) return false;
    if (pos + kRecordFixed > datagram.size()) return false;
    // The type is in the record's first 2 bytes and the data length in bytes 8 and 9, after class
    // and time to live.
    const uint16_t type = ReadU16(datagram, pos);
    const uint16_t data_length = ReadU16(datagram, pos + 8);
    pos += kRecordFixed;
    // Data of other record types is skipped by its length; a length that runs past the end fails
    // the whole parse.
    if (pos + data_length > datagram.size()) return false;
    if (type == kDnsTypeA && data_length == kIpv4Bytes) {
      char text[16];
      std::snprintf(text, sizeof text, "%d.%d.%d.%d", static_cast<uint8_t>(datagram[pos]),
                    static_cast<uint8_t>(datagram[pos + 1]),
                    static_cast<uint8_t>(datagram[pos + 2]),
                    static_cast<uint8_t>(datagram[pos + 3]));
      found_addresses.emplace_back(text);
    } else if (type == kDnsTypeCname) {
      // The name is read from a copy so the data length, not the name's end, moves pos past the
      // record.
      size_t target = pos;
      if (!ReadName(datagram, &target, /*allow_pointers=*/true, &name)) return false;
      found_names.push_back(name);
    }
    pos += data_length;
  }
  *addresses = std::move(found_addresses);
  if (names) *names = std::move(found_names);
  return true;
}

uint64_t DnsClockNow() { return platform::GetTickCount64(); }

// Every query of the process uses the same id: process id 70000 gives 70000 & 0xFFFF = 4464.
uint16_t DnsQueryId() { return static_cast<uint16_t>(platform::GetCurrentProcessId() & 0xFFFF); }

bool ParseDnsServer(std::string_view server, uint16_t default_port, uint32_t* address_be,
                    uint16_t* port) {
  std::string_view address = server;
  uint32_t parsed_port = default_port;
  const size_t colon = server.find(':');
  if (colon != std::string_view::npos) {
    address = server.substr(0, colon);
    const std::string_view digits = server.substr(colon + 1);
    if (digits.empty() || digits.size() > 5) return false;
    parsed_port = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      parsed_port = parsed_port * 10 + static_cast<uint32_t>(c - '0');
    }
  }
  if (parsed_port == 0 || parsed_port > 0xFFFF) return false;
  in_addr parsed{};
  // inet_pton accepts only dotted IPv4 and writes the address in network byte order, which sendto
  // and the sender check use unchanged.
  if (inet_pton(AF_INET, std::string(address).c_str(), &parsed) != 1) return false;
  *address_be = parsed.s_addr;
  *port = static_cast<uint16_t>(parsed_port);
  return true;
}

// A non-blocking eventfd. Signal adds 1 to its counter, Reset reads it back to zero without
// blocking when nothing was signalled, and IsSignalled polls with a zero timeout. If eventfd
// failed, all three do nothing and IsSignalled reports false.
CDnsCancel::CDnsCancel() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CDnsCancel::~CDnsCancel() {
  if (fd_ >= 0) close(fd_);
}

void CDnsCancel::Signal() {
  if (fd_ < 0) return;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = write(fd_, &one, sizeof one);
}

void CDnsCancel::Reset() {
  if (fd_ < 0) return;
  uint64_t value = 0;
  [[maybe_unused]] ssize_t n = read(fd_, &value, sizeof value);
}

bool CDnsCancel::IsSignalled() const {
  if (fd_ < 0) return false;
  pollfd p{fd_, POLLIN, 0};
  return poll(&p, 1, 0) > 0;
}

// Non-blocking, so the receive loop in Resolve ends on an empty queue instead of blocking.
CDnsClient::CDnsClient(const CDnsCancel* cancel)
    : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)), cancel_(cancel) {}

CDnsClient::~CDnsClient() {
  if (fd_ >= 0) close(fd_);
}

uint16_t CDnsClient::local_port() const {
  // The socket is unbound until sendto assigns a local port, so this reports 0 before the first
  // query.
  sockaddr_in local{};
  socklen_t length = sizeof local;
  if (fd_ < 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) return 0;
  return ntohs(local.sin_port);
}

DnsAnswer CDnsClient::Resolve(std::string_view host, std::string_view server,
                              uint16_t default_port) {
  DnsAnswer answer;
  if (fd_ < 0) return answer;
  const uint16_t id = DnsQueryId();
  std::string packet;
  if (!EncodeDnsQuery(host, id, &packet)) return answer;
  uint32_t address_be = 0;
  uint16_t port = 0;
  if (!ParseDnsServer(server, default_port, &address_be, &port)) return answer;
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = address_be;
  to.sin_port = htons(port);
  if (sendto(fd_, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof to) != static_cast<ssize_t>(packet.size())) {
    return answer;
  }

  // The wait goes on while at most 1500 ms have passed. RealPollMs gets what remains plus 1: 51
  // clock ms after 1450.
  const uint64_t start = DnsClockNow();
  char buffer[kDnsMaxDatagram];
  for (uint64_t now = start; now - start <= kDnsTimeoutMs; now = DnsClockNow()) {
    // A null cancel gives fd -1, an entry that poll ignores.
    pollfd waits[2] = {{fd_, POLLIN, 0}, {cancel_ ? cancel_->fd() : -1, POLLIN, 0}};
    const int ready = poll(waits, 2, RealPollMs(kDnsTimeoutMs + 1 - (now - start)));
    // An interrupted poll just retries; its revents are then zero.
    if (ready < 0 && errno != EINTR) return answer;
    if (waits[1].revents & POLLIN) return answer;  // the owning thread is stopping
    if (!(waits[0].revents & POLLIN)) continue;
    // Queued datagrams are read until recvfrom fails, so unaccepted ones cannot hide the answer
    // behind them. A datagram longer than the buffer is cut.
    while (true) {
      sockaddr_in from{};
      socklen_t from_length = sizeof from;
      const ssize_t n =
          recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
      if (n < 0) break;  // drained
      // Only the server asked may answer: anything else on this port is ignored.
      if (from.sin_addr.s_addr != address_be || from.sin_port != to.sin_port) continue;
      const std::string_view datagram(buffer, static_cast<size_t>(n));
      if (!IsAcceptedDnsResponse(datagram, id)) continue;
      // An accepted answer ends the query even when it cannot be parsed; ok then stays false.
      answer.ok = ParseDnsResponse(datagram, &answer.addresses, &answer.names);
      answer.elapsed_ms = static_cast<uint32_t>(DnsClockNow() - start);
      return answer;
    }
  }
  answer.elapsed_ms = kDnsTimedOutElapsedMs;
  return answer;
}

uint16_t DefaultDnsPort() {
  const uint32_t port = util::GetDeployment().dns_port;
  // A port of 0 or above 65535 in the deployment table falls back to 53.
  return port == 0 || port > 0xFFFF ? 53 : static_cast<uint16_t>(port);
}

std::string JoinDnsAddresses(const std::vector<std::string>& addresses) {
  std::string joined;
  for (const std::string& address : addresses) {
    if (!joined.empty()) joined += ';';
    joined += address;
  }
  return joined;
}
