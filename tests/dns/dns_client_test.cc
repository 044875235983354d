// The DNS client: the query bytes, which answers are taken, how answers are read (and that no
// datagram crashes or hangs the reader), and real queries against dnsmasq and the scripted
// responder.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "http/dns_client.h"
#include "platform/clock.h"
#include "tests/support/dns_responder.h"
#include "tests/support/dnsmasq_server.h"

namespace {

using std::string_literals::operator""s;

// Writes in network byte order, high byte first: 0xBEEF gives 0xBE then 0xEF.
void Put16(std::string* out, uint16_t v) {
  out->push_back(static_cast<char>(v >> 8));
  out->push_back(static_cast<char>(v & 0xFF));
}

// Builds the 12-byte DNS header: id, flags, question and answer counts, then authority and
// additional counts of zero.
std::string Header(uint16_t id, uint16_t flags, uint16_t questions, uint16_t answers) {
  std::string out;
  Put16(&out, id);
  Put16(&out, flags);
  Put16(&out, questions);
  Put16(&out, answers);
  Put16(&out, 0);
  Put16(&out, 0);
  return out;
}

// A resource record: name bytes as given, then type, class IN, ttl 60 and the data.
std::string Record(const std::string& name, uint16_t type, const std::string& data) {
  // The name is copied verbatim, so the caller supplies either length-prefixed labels or a
  // compression pointer.
  std::string out = name;
  Put16(&out, type);
  Put16(&out, 1);
  // The TTL is four big-endian bytes, 0x3c = 60. The s suffix keeps the embedded zero bytes.
  out += "\0\0\0\x3c"s;
  Put16(&out, static_cast<uint16_t>(data.size()));
  return out + data;
}

// The literals are split so that a hex escape cannot swallow the next letter; "\x07e" would parse
// as a single byte 0x7e. The name takes 17 bytes.
const std::string kQuestionName =
    "\x03www\x07"
    "example\x03"
    "com\x00"s;  // at offset 12
// Type 1 (A) and class 1 (IN) follow the name, making 21 bytes.
const std::string kQuestion = kQuestionName + "\x00\x01\x00\x01"s;
// 0xC0 marks a compression pointer. 0x0C = 12 is the offset just past the header, where the
// question name starts.
const std::string kPointerToQuestion = "\xC0\x0C"s;

// CNAME www.example.com -> cdn.example.com, then two A records for it.
std::string CnameThenTwoAddresses(uint16_t id) {
  // 0x8180 sets the response bit, recursion desired and recursion available, with opcode 0 and
  // rcode 0.
  std::string d = Header(id, 0x8180, 1, 3) + kQuestion;
  // 12 header bytes plus "\x03www" (4 bytes) puts "\x07example" at offset 16.
  const size_t example_at = 12 + 4;  // "\x07example..." inside the question name
  std::string cname_target =
      "\x03"
      "cdn"s +
      "\xC0"s + static_cast<char>(example_at);
  // The question ends at 12 + 21 = 33. Adding the 2-byte pointer name and 10 bytes of type, class,
  // TTL and length gives 45, where "\x03cdn" begins.
  const size_t target_at = d.size() + 2 + 10;  // where the CNAME's data will start
  d += Record(kPointerToQuestion, kDnsTypeCname, cname_target);
  // Both A records name the CNAME target through a pointer to offset 45. The offset fits in the
  // pointer's low byte.
  std::string to_target = "\xC0"s + static_cast<char>(target_at);
  d += Record(to_target, kDnsTypeA, "\x7f\x00\x00\x02"s);
  d += Record(to_target, kDnsTypeA, "\x0a\x01\xff\x04"s);
  return d;
}

// A query is the header with flags 0x0100 (recursion desired only) and one question, then the
// labels, type A and class IN.
TEST(DnsQuery, EncodesTheHostAsLabelsAfterTheFixedHeader) {
  struct Case {
    std::string host;
    std::string name;
  } cases[] = {
      {"www.example.com", kQuestionName},
      {"a..bc.",
       "\x01"
       "a\x02"
       "bc\x00"s},  // empty pieces are skipped
      {".x", "\x01x\x00"s},
      {"", "\x00"s},
  };
  for (const Case& c : cases) {
    std::string packet;
    ASSERT_TRUE(EncodeDnsQuery(c.host, 0xBEEF, &packet)) << c.host;
    EXPECT_EQ(packet, Header(0xBEEF, 0x0100, 1, 0) + c.name + "\x00\x01\x00\x01"s) << c.host;
    EXPECT_EQ(packet.size(), c.name.size() - 1 + 17) << c.host;
  }
}

TEST(DnsQuery, RefusesNamesThatCannotBeEncodedOrDoNotFitTheBuffer) {
  const std::string label63(63, 'a');
  // 63+1+63+1+63+1+61 = 253 characters encode to 3×64 + 62 + 1 = 255 name bytes. The packet is 12
  // + 255 + 4 = 271, which must equal kDnsQueryBufferSize.
  const std::string longest = label63 + "." + label63 + "." + label63 + "." + std::string(61, 'b');
  std::string packet;
  ASSERT_TRUE(EncodeDnsQuery(longest, 1, &packet));
  EXPECT_EQ(packet.size(), kDnsQueryBufferSize);
  packet = "untouched";
  // One more character no longer fits the buffer. A 64-character label exceeds the 63-byte label
  // limit.
  EXPECT_FALSE(EncodeDnsQuery(longest + "b", 1, &packet));
  EXPECT_FALSE(EncodeDnsQuery(std::string(64, 'a') + ".com", 1, &packet));
  // A refused encode leaves the output string untouched.
  EXPECT_EQ(packet, "untouched");
}

TEST(DnsResponse, AcceptsOnlyAnswersToOurQueryWithoutErrorOrTruncation) {
  // The record's type is given as the literal 1, the same value as A.
  const std::string body = kQuestion + Record(kPointerToQuestion, 1, "\x7f\0\0\x01"s);
  struct Case {
    const char* what;
    std::string datagram;
    bool accepted;
  } cases[] = {
      {"plain answer", Header(7, 0x8180, 1, 1) + body, true},
      {"authoritative, no recursion available", Header(7, 0x8500, 1, 1) + body, true},
      {"other id", Header(8, 0x8180, 1, 1) + body, false},
      {"not a response", Header(7, 0x0180, 1, 1) + body, false},
      {"truncated", Header(7, 0x8380, 1, 1) + body, false},
      {"server failure", Header(7, 0x8182, 1, 1) + body, false},
      {"no such name", Header(7, 0x8183, 1, 1) + body, false},
      {"other opcode", Header(7, 0x8980, 1, 1) + body, false},
      {"reserved bit", Header(7, 0x81C0, 1, 1) + body, false},
      {"recursion not desired", Header(7, 0x8080, 1, 1) + body, false},
      {"no answers", Header(7, 0x8180, 1, 0) + kQuestion, false},
      {"shorter than a header", Header(7, 0x8180, 1, 1).substr(0, 11), false},
  };
  // In these cases acceptance needs the matching id and the response bit. It needs recursion
  // desired echoed (0x8080 fails), but not recursion available (0x8500 passes). Truncation
  // (0x0200), a non-zero rcode, a non-zero opcode (0x0800), the reserved bit (0x0040), zero
  // answers or fewer than 12 bytes each reject.
  for (const Case& c : cases) EXPECT_EQ(IsAcceptedDnsResponse(c.datagram, 7), c.accepted) << c.what;
}

TEST(DnsResponse, ReadsAddressesInOrderAndKeepsCnameTargetsApart) {
  std::vector<std::string> addresses, names;
  // Addresses come out in record order. The CNAME target is rebuilt through two pointers into
  // names.
  ASSERT_TRUE(ParseDnsResponse(CnameThenTwoAddresses(1), &addresses, &names));
  EXPECT_EQ(addresses, (std::vector<std::string>{"127.0.0.2", "10.1.255.4"}));
  EXPECT_EQ(names, (std::vector<std::string>{"cdn.example.com"}));

  // Other record types are skipped; an A record without 4 data bytes gives no address.
  std::string d = Header(1, 0x8180, 1, 3) + kQuestion;
  // A type 28 record with 16 data bytes is skipped.
  d += Record(kPointerToQuestion, 28, std::string(16, '\x01'));
  d += Record(kPointerToQuestion, kDnsTypeA, "\x01\x02\x03"s);
  d += Record(kQuestionName, kDnsTypeA, "\x7f\x00\x00\x09"s);  // uncompressed name
  // names may be null. On success addresses is replaced, not appended to: its two earlier entries
  // are gone.
  ASSERT_TRUE(ParseDnsResponse(d, &addresses, nullptr));
  EXPECT_EQ(addresses, (std::vector<std::string>{"127.0.0.9"}));
}

TEST(DnsResponse, RejectsMalformedAnswers) {
  const std::string a = "\x7f\0\0\x01"s;
  const std::string long_label = "\x3f"s + std::string(63, 'x');
  struct Case {
    const char* what;
    std::string datagram;
  } cases[] = {
      {"pointer in the question", Header(1, 0x8180, 1, 1) + kPointerToQuestion + "\0\x01\0\x01"s +
                                      Record(kPointerToQuestion, 1, a)},
      {"answer name pointing at itself",
       Header(1, 0x8180, 1, 1) + kQuestion + Record("\xC0\x21"s, 1, a)},
      {"two pointers pointing at each other",
       Header(1, 0x8180, 1, 2) + kQuestion + Record("\xC0\x31"s, 1, a) + Record("\xC0\x21"s, 1, a)},
      {"pointer past the end", Header(1, 0x8180, 1, 1) + kQuestion + Record("\xC3\xFF"s, 1, a)},
      {"record cut short",
       (Header(1, 0x8180, 1, 1) + kQuestion + Record(kPointerToQuestion, 1, a)).substr(0, 40)},
      {"data longer than the datagram",
       (Header(1, 0x8180, 1, 1) + kQuestion + Record(kPointerToQuestion, 1, a)).substr(0, 43)},
      {"more answers than records",
       Header(1, 0x8180, 1, 2) + kQuestion + Record(kPointerToQuestion, 1, a)},
      {"answer name longer than 127 characters",
       Header(1, 0x8180, 1, 1) + kQuestion + Record(long_label + long_label + "\x01y\x00"s, 1, a)},
      {"reserved label kind", Header(1, 0x8180, 1, 1) + kQuestion + Record("\x40x\x00"s, 1, a)},
  };
  for (const Case& c : cases) {
    // On failure the output vector keeps its earlier contents.
    std::vector<std::string> addresses{"left alone"};
    EXPECT_FALSE(ParseDnsResponse(c.datagram, &addresses, nullptr)) << c.what;
    EXPECT_EQ(addresses, std::vector<std::string>{"left alone"}) << c.what;
  }
}

TEST(DnsResponse, AnyDatagramIsReadOrRejectedWithoutCrashingOrHanging) {
  // The fixed seed makes each run read the same 20000 datagrams.
  std::mt19937 random(12345);
  const std::string valid = CnameThenTwoAddresses(1);
  for (int i = 0; i < 20000; ++i) {
    std::string d;
    if (i % 2 == 0) {
      d.resize(random() % 200);
      for (char& c : d) c = static_cast<char>(random());
      // Byte 6 is the high byte of the answer count, so at least 0xFF00 = 65280 answers are
      // claimed.
      if (d.size() >= 8) d[6] = '\xFF';  // many answer records claimed
    } else {
      d = valid;
      // Odd rounds change one to four bytes of a valid response, then cut it to a random length
      // from 0 to its full size.
      for (int flips = 1 + static_cast<int>(random() % 4); flips > 0; --flips)
        d[random() % d.size()] = static_cast<char>(random());
      d.resize(random() % (d.size() + 1));
    }
    std::vector<std::string> addresses, names;
    if (ParseDnsResponse(d, &addresses, &names)) {
      for (const std::string& a : addresses) EXPECT_LE(a.size(), 15u);
      for (const std::string& n : names) EXPECT_LT(n.size(), kDnsMaxNameBytes);
    }
  }
}

// Without ":port" the default port is used. An empty, zero, over-65535 or non-numeric port is
// refused, as are a hostname, a three-part address and a list.
TEST(DnsServerAddress, TakesAnAddressWithAnOptionalPort) {
  uint32_t address = 0;
  uint16_t port = 0;
  ASSERT_TRUE(ParseDnsServer("127.0.0.7", 53, &address, &port));
  EXPECT_EQ(port, 53);
  ASSERT_TRUE(ParseDnsServer("127.0.0.7:5353", 53, &address, &port));
  EXPECT_EQ(port, 5353);
  for (const char* bad : {"", "localhost", "127.0.0.7:", "127.0.0.7:0", "127.0.0.7:70000",
                          "127.0.0.7:53x", "1.2.3", "127.0.0.7;127.0.0.8"})
    EXPECT_FALSE(ParseDnsServer(bad, 53, &address, &port)) << bad;
}

// Real queries over UDP on loopback. The DNS clock runs ten times faster, so a time-out costs
// 150 ms of real time while the client still waits its full 1500 ms on its own clock.
class DnsClientTest : public ::testing::Test {
 protected:
  void SetUp() override { platform::SetTimeScaleForTesting(10); }
  // The time scale is restored so later tests in the process run at real speed.
  void TearDown() override { platform::SetTimeScaleForTesting(1); }
};

TEST_F(DnsClientTest, ResolvesAgainstDnsmasqWithTheProcessQueryId) {
  mdtest::DnsmasqServer dnsmasq(
      {.a_records = {{"svc.test", "127.0.0.2"}, {"svc.test", "127.0.0.3"}},
       .nxdomain_domains = {"gone.test"}});
  CDnsClient client;
  ASSERT_TRUE(client.IsReady());
  const std::string server = dnsmasq.address() + ":" + std::to_string(dnsmasq.port());
  DnsAnswer answer = client.Resolve("svc.test", server, 53);
  ASSERT_TRUE(answer.ok);
  std::vector<std::string> sorted = answer.addresses;
  // The two results are sorted before comparing, so the test does not depend on record order.
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<std::string>{"127.0.0.2", "127.0.0.3"}));
  // Finishing under the time-out shows the answer was taken, not waited out.
  EXPECT_LT(answer.elapsed_ms, kDnsTimeoutMs);

  // The port can also come from the caller instead of the server text.
  answer = client.Resolve("svc.test", dnsmasq.address(), dnsmasq.port());
  EXPECT_TRUE(answer.ok);

  // An error answer is ignored until the time-out.
  answer = client.Resolve("gone.test", server, 53);
  EXPECT_FALSE(answer.ok);
  // A timed-out resolve reports exactly kDnsTimedOutElapsedMs.
  EXPECT_EQ(answer.elapsed_ms, kDnsTimedOutElapsedMs);
  // Two resolves of svc.test made exactly two queries, so none was retried.
  EXPECT_EQ(dnsmasq.CountQueries("svc.test"), 2);
}

TEST_F(DnsClientTest, IgnoresUnfitAnswersUntilTheTimeOutAndFailsAtOnceOnAQuestionPointer) {
  mdtest::DnsResponder responder("127.0.0.1");
  const std::vector<mdtest::DnsRecord> records = {{mdtest::DnsRecord::Type::kCname, "cdn.test"},
                                                  {mdtest::DnsRecord::Type::kA, "127.0.0.5"},
                                                  {mdtest::DnsRecord::Type::kA, "127.0.0.6"}};
  // kQuestionPointer fails at once, matching the parser's rejection of a pointer in the question.
  // Every other unfit reply is ignored until the time-out.
  struct Case {
    mdtest::DnsBehavior behavior;
    bool ok;
    bool timed_out;
  } cases[] = {
      {mdtest::DnsBehavior::kAnswer, true, false},
      {mdtest::DnsBehavior::kQuestionPointer, false, false},
      {mdtest::DnsBehavior::kWrongId, false, true},
      {mdtest::DnsBehavior::kServFail, false, true},
      {mdtest::DnsBehavior::kNxDomain, false, true},
      {mdtest::DnsBehavior::kTruncated, false, true},
      {mdtest::DnsBehavior::kNoAnswers, false, true},
      {mdtest::DnsBehavior::kGarbage, false, true},
      {mdtest::DnsBehavior::kSilent, false, true},
  };
  CDnsClient client;
  int index = 0;
  for (const Case& c : cases) {
    const std::string name = "case" + std::to_string(index++) + ".test";
    responder.SetReply(name, {.behavior = c.behavior, .records = records});
    const DnsAnswer answer = client.Resolve(name, responder.address(), responder.port());
    EXPECT_EQ(answer.ok, c.ok) << name;
    if (c.timed_out) EXPECT_EQ(answer.elapsed_ms, kDnsTimedOutElapsedMs) << name;
    else EXPECT_LT(answer.elapsed_ms, kDnsTimeoutMs) << name;
    if (c.ok) {
      EXPECT_EQ(answer.addresses, (std::vector<std::string>{"127.0.0.5", "127.0.0.6"}));
      EXPECT_EQ(answer.names, std::vector<std::string>{"cdn.test"});
    }
    // Each resolve sends one query, with no retry.
    EXPECT_EQ(responder.CountQueries(name), 1) << name;
  }
  const std::vector<mdtest::DnsQuery> queries = responder.Queries();
  ASSERT_FALSE(queries.empty());
  // The query id is the process-wide DnsQueryId(), sent with kDnsQueryFlags and type A.
  EXPECT_EQ(queries[0].id, DnsQueryId());
  EXPECT_EQ(queries[0].flags, kDnsQueryFlags);
  EXPECT_EQ(queries[0].type, kDnsTypeA);
}

TEST_F(DnsClientTest, AnswerFromAnotherSenderIsNotTaken) {
  // The server stays silent while another socket sends a well-formed answer with the right id
  // to the client's port: the query must still time out.
  mdtest::DnsResponder silent("127.0.0.1");
  silent.SetReply("quiet.test", {.behavior = mdtest::DnsBehavior::kSilent});
  CDnsClient client;
  ASSERT_FALSE(client.Resolve("quiet.test", silent.address(), silent.port()).ok);
  // The stray thread aims at the port the client reports after its first resolve.
  const uint16_t client_port = client.local_port();
  ASSERT_NE(client_port, 0);

  // The forged reply has the right id, flags, question and an A record for quiet.test. Only its
  // sender differs.
  std::string forged = Header(DnsQueryId(), 0x8180, 1, 1) +
                       "\x05quiet\x04test\x00\x00\x01\x00\x01"s +
                       Record(kPointerToQuestion, kDnsTypeA, "\x7f\x00\x00\x63"s);
  std::atomic<bool> done{false};
  std::thread stray([&] {
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(client_port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    while (!done) {
      sendto(fd, forged.data(), forged.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));  // a steady stream, not a flood
    }
    close(fd);
  });
  const DnsAnswer answer = client.Resolve("quiet.test", silent.address(), silent.port());
  // The sender stops only after Resolve returns, so it covers the whole wait.
  done = true;
  stray.join();
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.elapsed_ms, kDnsTimedOutElapsedMs);
}

TEST_F(DnsClientTest, FailsAtOnceForAnUnusableServerOrHost) {
  CDnsClient client;
  // An unparsable server and port 0 fail before any wait.
  for (const char* server : {"not-an-address", "127.0.0.1:0"}) {
    const uint64_t start = DnsClockNow();
    EXPECT_FALSE(client.Resolve("svc.test", server, 53).ok) << server;
    EXPECT_LT(DnsClockNow() - start, kDnsTimeoutMs) << server;
  }
  // A 64-character label cannot be encoded, so this fails at once even with a server given.
  EXPECT_FALSE(client.Resolve(std::string(64, 'a'), "127.0.0.1:9", 53).ok);
}

}  // namespace
