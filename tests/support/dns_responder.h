// A scripted DNS server for one test: a UDP socket on a loopback address, served by its own
// thread, answering each name the way the test set up: A and CNAME records (answer names
// compressed or not), NXDOMAIN, SERVFAIL, no answers, another query id, the truncation bit,
// a compression pointer in the question, garbage, silence, and an optional delay. Names not set
// up get NXDOMAIN. Owned by one test; setters and getters may be called from any thread.
#pragma once

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace mdtest {

struct DnsRecord {
  enum class Type { kA, kCname };
  Type type = Type::kA;
  std::string value;  // dotted IPv4 address (127.x.y.z only) or target name
};

enum class DnsBehavior {
  kAnswer,           // the records, response code 0
  kNxDomain,         // response code 3, no answers
  kServFail,         // response code 2, no answers
  kNoAnswers,        // response code 0, answer count 0
  kWrongId,          // the records, under a query id that is not the query's
  kTruncated,        // the records, with the truncation bit set
  kQuestionPointer,  // the records, the question name written as a compression pointer
  kGarbage,          // five meaningless bytes
  kSilent,           // no datagram at all
};

struct DnsReply {
  DnsBehavior behavior = DnsBehavior::kAnswer;
  std::vector<DnsRecord> records = {};
  uint32_t delay_ms = 0;              // wait this long before answering
  bool compress_answer_names = true;  // answer names as a pointer to the question
};

// One query as received.
struct DnsQuery {
  std::string name;
  uint16_t id = 0;
  uint16_t flags = 0;
  uint16_t type = 0;
};

class DnsResponder {
 public:
  // Binds a free UDP port on `address` (127.x.y.z) and starts serving; throws on failure.
  explicit DnsResponder(const std::string& address = "127.0.0.1");
  ~DnsResponder();
  DnsResponder(const DnsResponder&) = delete;
  DnsResponder& operator=(const DnsResponder&) = delete;

  // How to answer `name` (case-insensitive) from now on.
  void SetReply(const std::string& name, DnsReply reply);
  // Shorthand: answer `name` with A records for `addresses`.
  void SetAddresses(const std::string& name, const std::vector<std::string>& addresses);

  const std::string& address() const { return address_; }
  uint16_t port() const { return port_; }
  std::vector<DnsQuery> Queries() const;
  int CountQueries(const std::string& name) const;

 private:
  struct Pending {
    std::chrono::steady_clock::time_point due;
    sockaddr_in to;
    std::string bytes;
  };

  void Serve();
  void HandleDatagram(const std::string& datagram, const sockaddr_in& from);

  std::string address_;
  uint16_t port_ = 0;
  int fd_ = -1;
  std::atomic<bool> stop_{false};
  mutable std::mutex mutex_;  // guards replies_ and queries_
  std::map<std::string, DnsReply> replies_;
  std::vector<DnsQuery> queries_;
  std::vector<Pending> pending_;  // serving thread only
  std::thread thread_;
};

}  // namespace mdtest
