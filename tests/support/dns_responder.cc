/*
 * Implements the scripted DNS server: the constructor binds a UDP socket on a loopback address and
 * starts Serve on its own thread. Serve polls the socket in short slices, hands each datagram to
 * HandleDatagram and sends queued replies whose due time has passed, so a delayed reply waits in
 * the queue without blocking later queries. HandleDatagram parses the header and first question by
 * hand, records the query and picks the reply under the mutex, then builds the response bytes for
 * that behavior. mutex_ guards replies_ and queries_ between threads; pending_ belongs to the
 * serving thread, and stop_ ends it.
 */
#include "tests/support/dns_responder.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "tests/support/loopback_port.h"

namespace mdtest {
namespace {

// Bounds both how long the destructor waits for the thread to see stop_ and how late a delayed
// reply can go out past its due time.
constexpr int kPollMs = 50;
constexpr uint16_t kFlagResponse = 0x8000;
constexpr uint16_t kFlagRecursionDesired = 0x0100;
constexpr uint16_t kFlagRecursionAvailable = 0x0080;
constexpr uint16_t kFlagTruncated = 0x0200;
constexpr uint16_t kRcodeServFail = 2;
constexpr uint16_t kRcodeNxDomain = 3;
constexpr uint16_t kTypeA = 1;
constexpr uint16_t kTypeCname = 5;
constexpr uint16_t kClassIn = 1;
constexpr uint32_t kTtl = 60;
// The DNS header is 12 bytes, so the question name starts here; every compression pointer this
// server writes points at this offset.
constexpr uint16_t kQuestionNameOffset = 12;

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

void Put16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v >> 8));
  out->push_back(static_cast<char>(v & 0xff));
}

void Put32(std::string* out, uint32_t v) {
  Put16(out, static_cast<uint16_t>(v >> 16));
  Put16(out, static_cast<uint16_t>(v & 0xffff));
}

// Example: "a.bc" becomes 1 'a' 2 'b' 'c' 0; labels longer than 63 bytes are cut to 63, and an
// empty name gives only the zero byte.
std::string EncodeName(const std::string& name) {
  std::string out;
  size_t start = 0;
  while (start < name.size()) {
    size_t end = name.find('.', start);
    if (end == std::string::npos) end = name.size();
    const std::string label = name.substr(start, std::min<size_t>(end - start, 63));
    out.push_back(static_cast<char>(label.size()));
    out += label;
    start = end + 1;
  }
  out.push_back('\0');
  return out;
}

// Big-endian read; the caller must make sure at + 1 is inside the string.
uint16_t Get16(const std::string& s, size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(s[at]) << 8) |
                               static_cast<uint8_t>(s[at + 1]));
}

}  // namespace

DnsResponder::DnsResponder(const std::string& address) : address_(address) {
  RequireLoopback(address);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  // The port stays 0, so bind picks a free one, read back with getsockname.
  inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
    if (fd_ >= 0) close(fd_);
    throw std::runtime_error("dns responder: cannot bind " + address);
  }
  socklen_t len = sizeof sa;
  getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
  port_ = ntohs(sa.sin_port);
  // Started last, once fd_ and port_ are set, because Serve reads the socket right away.
  thread_ = std::thread([this] { Serve(); });
}

DnsResponder::~DnsResponder() {
  // Serve sees stop_ within one poll slice; joining before the close keeps the thread from polling
  // a closed descriptor.
  stop_ = true;
  thread_.join();
  close(fd_);
}

void DnsResponder::SetReply(const std::string& name, DnsReply reply) {
  // Only A record values are checked here; CNAME values are names, not addresses.
  for (const auto& r : reply.records)
    if (r.type == DnsRecord::Type::kA) RequireLoopback(r.value);
  std::lock_guard<std::mutex> lock(mutex_);
  // Keyed in lower case, and HandleDatagram lowers the queried name, so lookups ignore case; a
  // later call for the same name replaces the earlier reply.
  replies_[Lower(name)] = std::move(reply);
}

void DnsResponder::SetAddresses(const std::string& name,
                                const std::vector<std::string>& addresses) {
  DnsReply reply;
  for (const auto& a : addresses) reply.records.push_back({DnsRecord::Type::kA, a});
  SetReply(name, std::move(reply));
}

std::vector<DnsQuery> DnsResponder::Queries() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return queries_;
}

int DnsResponder::CountQueries(const std::string& name) const {
  // Counts over a copy taken under the lock, so the mutex is not held while comparing.
  const auto queries = Queries();
  return static_cast<int>(std::count_if(queries.begin(), queries.end(), [&](const DnsQuery& q) {
    return Lower(q.name) == Lower(name);
  }));
}

void DnsResponder::Serve() {
  char buffer[2048];
  while (!stop_) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, kPollMs) > 0) {
      sockaddr_in from{};
      socklen_t len = sizeof from;
      const ssize_t n =
          recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
      // recvfrom cuts a datagram longer than the buffer to 2048 bytes.
      if (n > 0) HandleDatagram(std::string(buffer, static_cast<size_t>(n)), from);
    }
    const auto now = std::chrono::steady_clock::now();
    // Runs after every poll, even one that timed out, so due replies go out while no queries
    // arrive; due entries are sent in queue order.
    for (auto it = pending_.begin(); it != pending_.end();) {
      if (it->due > now) {
        ++it;
        continue;
      }
      sendto(fd_, it->bytes.data(), it->bytes.size(), 0, reinterpret_cast<const sockaddr*>(&it->to),
             sizeof it->to);
      it = pending_.erase(it);
    }
  }
}

void DnsResponder::HandleDatagram(const std::string& d, const sockaddr_in& from) {
  // 12 header bytes, at least the name's zero byte, then 4 bytes of type and class make 17, the
  // shortest datagram that can hold a question.
  if (d.size() < 17) return;
  DnsQuery query;
  query.id = Get16(d, 0);
  query.flags = Get16(d, 2);
  size_t at = kQuestionNameOffset;
  // Only plain labels are read; a length byte over 63, such as a compression pointer, ends
  // handling before the query is recorded, so no reply is sent.
  while (at < d.size() && d[at] != 0) {
    const auto len = static_cast<uint8_t>(d[at]);
    if (len > 63 || at + 1 + len > d.size()) return;
    if (!query.name.empty()) query.name.push_back('.');
    query.name += d.substr(at + 1, len);
    at += 1 + len;
  }
  if (at + 5 > d.size()) return;
  // Example: name "a.b" occupies bytes 12..16 (1 'a' 1 'b' 0), so at is 16 and the question is 9
  // bytes: name, type and class, echoed verbatim in the reply.
  const std::string question = d.substr(kQuestionNameOffset, at + 5 - kQuestionNameOffset);
  query.type = Get16(d, at + 1);

  DnsReply reply;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before the behavior is looked at, so silent and garbage replies still count in
    // Queries and CountQueries.
    queries_.push_back(query);
    const auto found = replies_.find(Lower(query.name));
    if (found == replies_.end()) reply.behavior = DnsBehavior::kNxDomain;
    else reply = found->second;
  }
  if (reply.behavior == DnsBehavior::kSilent) return;

  std::string out;
  if (reply.behavior == DnsBehavior::kGarbage) {
    out = std::string("\x13\x37\xff\x00\x01", 5);
  } else {
    // The recursion-desired bit is copied from the query; recursion-available is always set.
    uint16_t flags =
        kFlagResponse | kFlagRecursionAvailable | (query.flags & kFlagRecursionDesired);
    bool with_records = true;
    switch (reply.behavior) {
      case DnsBehavior::kNxDomain:
        flags |= kRcodeNxDomain;
        with_records = false;
        break;
      case DnsBehavior::kServFail:
        flags |= kRcodeServFail;
        with_records = false;
        break;
      case DnsBehavior::kNoAnswers: with_records = false; break;
      case DnsBehavior::kTruncated: flags |= kFlagTruncated; break;
      default: break;
    }
    const bool pointer_question = reply.behavior == DnsBehavior::kQuestionPointer;
    // XOR with a non-zero constant always changes the id.
    const auto id = reply.behavior == DnsBehavior::kWrongId
                        ? static_cast<uint16_t>(query.id ^ 0x5a5a)
                        : query.id;
    Put16(&out, id);
    Put16(&out, flags);
    Put16(&out, 1);
    // NXDOMAIN, SERVFAIL and kNoAnswers report zero answers even when records are set; every other
    // behavior reports all of them.
    Put16(&out, with_records ? static_cast<uint16_t>(reply.records.size()) : 0);
    Put16(&out, 0);
    Put16(&out, 0);
    if (pointer_question) {
      Put16(&out, 0xC000 | kQuestionNameOffset);  // not a valid place for a pointer
      // Keeps the question's type and class after the pointer.
      out += question.substr(question.size() - 4);
    } else {
      out += question;
    }
    // Starts as the question name; after a CNAME it becomes the alias target, whose records are
    // written with the full name because only the question name is compressed.
    std::string owner = query.name;
    for (const auto& r : with_records ? reply.records : std::vector<DnsRecord>{}) {
      // A pointer is used only when the question name really is in the packet, so under
      // kQuestionPointer every answer name is written in full.
      if (reply.compress_answer_names && owner == query.name && !pointer_question)
        Put16(&out, 0xC000 | kQuestionNameOffset);
      else out += EncodeName(owner);
      if (r.type == DnsRecord::Type::kA) {
        in_addr addr{};
        inet_pton(AF_INET, r.value.c_str(), &addr);
        Put16(&out, kTypeA);
        Put16(&out, kClassIn);
        Put32(&out, kTtl);
        Put16(&out, 4);
        // in_addr already holds the address in network byte order, so its 4 bytes are copied as
        // they are.
        out.append(reinterpret_cast<const char*>(&addr), 4);
      } else {
        const std::string target = EncodeName(r.value);
        Put16(&out, kTypeCname);
        Put16(&out, kClassIn);
        Put32(&out, kTtl);
        Put16(&out, static_cast<uint16_t>(target.size()));
        out += target;
        owner = r.value;  // later records belong to the alias target
      }
    }
  }
  // Every built reply, garbage included, is queued; with delay 0 it is due at once and goes out in
  // the same Serve pass.
  pending_.push_back(
      {std::chrono::steady_clock::now() + std::chrono::milliseconds(reply.delay_ms), from, out});
}

}  // namespace mdtest
