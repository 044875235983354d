/*
 * Self-tests for two DNS helpers, which send hand-built UDP A queries and check the raw reply at
 * fixed offsets of the DNS header. The id is at offset 0, the flags at 2 with the response code in
 * their low four bits, and the answer count at 6. The first test runs dnsmasq with a fixed set of
 * names. The second scripts one behaviour per name on a responder and goes through them.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "tests/support/dns_responder.h"
#include "tests/support/dnsmasq_server.h"
#include "tests/support_selftest/selftest_util.h"

namespace mdtest {
namespace {

// Equals the first two bytes of the header that Query sends.
constexpr uint16_t kQueryId = 0x4242;

// Sends one A query with recursion desired; returns the raw answer ("" after `wait_ms`).
std::string Query(const std::string& address, uint16_t port, const std::string& name,
                  int wait_ms = 1000) {
  // The length is given because the header holds zero bytes that would otherwise end the literal;
  // the flags ask for recursion, with one question.
  std::string q("\x42\x42\x01\x00\x00\x01\x00\x00\x00\x00\x00\x00", 12);
  size_t start = 0;
  while (start < name.size()) {
    size_t end = name.find('.', start);
    if (end == std::string::npos) end = name.size();
    // Each label goes out as its length byte, then its text: "pkg.test" becomes 3 "pkg" 4 "test".
    q.push_back(static_cast<char>(end - start));
    q += name.substr(start, end - start);
    start = end + 1;
  }
  // The root label ends the name; type A and class IN follow.
  q += std::string("\0\0\x01\0\x01", 5);
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  inet_pton(AF_INET, address.c_str(), &sa.sin_addr);
  sendto(fd, q.data(), q.size(), 0, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
  pollfd p{fd, POLLIN, 0};
  std::string answer;
  // When nothing arrives within wait_ms, the answer stays empty.
  if (poll(&p, 1, wait_ms) > 0) {
    char buffer[1024];
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) answer.assign(buffer, static_cast<size_t>(n));
  }
  close(fd);
  return answer;
}

uint16_t U16(const std::string& s, size_t at) {
  return static_cast<uint16_t>((static_cast<uint8_t>(s[at]) << 8) |
                               static_cast<uint8_t>(s[at + 1]));
}

TEST(DnsmasqServerTest, AnswersOnlyWhatTheTestConfigured) {
  DnsmasqServer dns({.address = "127.0.0.2",
                     .a_records = {{"pkg.test", "127.0.0.3"}, {"pkg.test", "127.0.0.4"}},
                     .nxdomain_domains = {"gone.test"}});
  const auto found = Query("127.0.0.2", dns.port(), "pkg.test");
  ASSERT_GE(found.size(), 12u);
  EXPECT_EQ(U16(found, 0), kQueryId);
  // Response code 0 means no error.
  EXPECT_EQ(U16(found, 2) & 0xF, 0);
  EXPECT_EQ(U16(found, 6), 2);  // both addresses
  EXPECT_NE(found.find(std::string("\x7f\x00\x00\x03", 4)), std::string::npos);
  EXPECT_NE(found.find(std::string("\x7f\x00\x00\x04", 4)), std::string::npos);

  const auto gone = Query("127.0.0.2", dns.port(), "www.gone.test");
  ASSERT_GE(gone.size(), 12u);
  // Code 3 (NXDOMAIN) also covers a name below the configured domain.
  EXPECT_EQ(U16(gone, 2) & 0xF, 3);
  const auto other = Query("127.0.0.2", dns.port(), "example.com");
  ASSERT_GE(other.size(), 12u);
  // An unconfigured name gets an error code and no answers instead of a forwarded lookup.
  EXPECT_NE(U16(other, 2) & 0xF, 0);  // nothing is forwarded anywhere
  EXPECT_EQ(U16(other, 6), 0);

  EXPECT_EQ(dns.CountQueries("pkg.test"), 1);
  const int pid = dns.pid();
  dns.Stop();
  EXPECT_TRUE(ProcessGone(pid));
  EXPECT_THROW(DnsmasqServer({.a_records = {{"x.test", "8.8.8.8"}}}), std::invalid_argument);
}

TEST(DnsResponderTest, AnswersEachNameAsScripted) {
  DnsResponder dns;
  dns.SetAddresses("a.test", {"127.0.0.5", "127.0.0.6"});
  struct Case {
    DnsBehavior behavior;
    bool id_matches;
    // 0x8000 marks a response and 0x0200 truncation; the low bits hold the response code.
    uint16_t flag_bits;  // the response flags without RD/RA
    uint16_t answers;
  };
  const Case cases[] = {
      {DnsBehavior::kAnswer, true, 0x8000, 1},          {DnsBehavior::kNxDomain, true, 0x8003, 0},
      {DnsBehavior::kServFail, true, 0x8002, 0},        {DnsBehavior::kNoAnswers, true, 0x8000, 0},
      {DnsBehavior::kWrongId, false, 0x8000, 1},        {DnsBehavior::kTruncated, true, 0x8200, 1},
      {DnsBehavior::kQuestionPointer, true, 0x8000, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.behavior));
    dns.SetReply("b.test",
                 {.behavior = c.behavior, .records = {{DnsRecord::Type::kA, "127.0.0.7"}}});
    const auto r = Query("127.0.0.1", dns.port(), "b.test");
    ASSERT_GE(r.size(), 12u);
    EXPECT_EQ(U16(r, 0) == kQueryId, c.id_matches);
    // Masking out 0x0180 drops the RD and RA bits, which the table leaves open.
    EXPECT_EQ(U16(r, 2) & ~0x0180, c.flag_bits);
    EXPECT_EQ(U16(r, 2) & 0x0100, 0x0100);  // recursion desired echoed
    EXPECT_EQ(U16(r, 6), c.answers);
    // For kQuestionPointer the question name at offset 12 starts with a compression pointer
    // instead of labels.
    EXPECT_EQ(U16(r, 12) == 0xC00C, c.behavior == DnsBehavior::kQuestionPointer);
    if (c.answers) {
      // The scripted address is the last four bytes of the reply.
      EXPECT_EQ(r.substr(r.size() - 4), std::string("\x7f\x00\x00\x07", 4));
    }
  }

  // An alias followed by two addresses, answer names written out in full.
  dns.SetReply("c.test", {.records = {{DnsRecord::Type::kCname, "cdn.c.test"},
                                      {DnsRecord::Type::kA, "127.0.0.8"},
                                      {DnsRecord::Type::kA, "127.0.0.9"}},
                          .compress_answer_names = false});
  const auto alias = Query("127.0.0.1", dns.port(), "c.test");
  EXPECT_EQ(U16(alias, 6), 3);
  // The name cdn.c.test, spelled out label by label, followed by type A.
  EXPECT_NE(alias.find(std::string("\x03"
                                   "cdn\x01"
                                   "c\x04"
                                   "test\0\0\x01",
                                   14)),
            std::string::npos);
  // No reply name points back to the question.
  EXPECT_EQ(alias.find(std::string("\xC0\x0C", 2)), std::string::npos);
  EXPECT_EQ(alias.substr(alias.size() - 4), std::string("\x7f\x00\x00\x09", 4));

  dns.SetReply("quiet.test", {.behavior = DnsBehavior::kSilent});
  // For a silent name, Query gives up after 300 ms with an empty string.
  EXPECT_EQ(Query("127.0.0.1", dns.port(), "quiet.test", 300), "");
  dns.SetReply("junk.test", {.behavior = DnsBehavior::kGarbage});
  EXPECT_EQ(Query("127.0.0.1", dns.port(), "junk.test").size(), 5u);
  dns.SetReply("late.test", {.records = {{DnsRecord::Type::kA, "127.0.0.1"}}, .delay_ms = 400});
  const auto started = std::chrono::steady_clock::now();
  EXPECT_FALSE(Query("127.0.0.1", dns.port(), "late.test").empty());
  // Leaves 10 ms of slack below the 400 ms delay.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(390));
  EXPECT_EQ(U16(Query("127.0.0.1", dns.port(), "unknown.test"), 2) & 0xF, 3);

  // The seven queries of the case loop count under the upper-case name, so counting ignores case.
  EXPECT_EQ(dns.CountQueries("B.TEST"), 7);
  EXPECT_THROW(dns.SetAddresses("x.test", {"1.2.3.4"}), std::invalid_argument);
}

}  // namespace
}  // namespace mdtest
