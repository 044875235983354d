// The diagnostics thread and its lookup task: refusals, strict order of submissions, the step
// past a silent name server, submissions that meet a worker that is just ending, and the
// start-up lookup that picks the spare addresses through the region map.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "http/network_table.h"
#include "nettool/net_tool_thread.h"
#include "platform/clock.h"
#include "platform/message_loop.h"
#include "tests/dns/test_deployment.h"
#include "tests/support/dns_responder.h"
#include "tests/support/dnsmasq_server.h"
#include "tests/support/wait_until.h"
#include "thread/main_thread_task.h"

namespace {

struct Result {
  int32_t code;
  void* requester;
  std::string target;
  std::string text;
};
std::vector<Result> g_results;

void Record(int32_t code, void* requester, const std::string& target, const std::string& text) {
  g_results.push_back({code, requester, target, text});
}

class NetToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_results.clear();
    InitMainThreadTasks();
  }
  void TearDown() override {
    // The worker ends by itself once its list is empty; wait for that before the next test
    // changes the deployment table it reads.
    CNetToolThread::GetInstance()->StopThread(kInfinite);
    platform::SetTimeScaleForTesting(1);
    ShutdownMainThreadTasks();
  }
  bool WaitForResults(size_t count, uint32_t max_ms = 10000) {
    return platform::RunUntilForTesting([&] { return g_results.size() >= count; }, max_ms);
  }
  int requester_ = 0;
};

TEST_F(NetToolTest, RefusesShortTargetsAndMissingRequesters) {
  EXPECT_FALSE(SubmitLookup(&requester_, "ab", "127.0.0.1", Record));
  EXPECT_FALSE(SubmitLookup(nullptr, "svc.test", "127.0.0.1", Record));
  EXPECT_EQ(CNetToolThread::GetInstance()->PendingForTesting(), 0u);
  platform::RunPendingForTesting(100);
  EXPECT_TRUE(g_results.empty());
}

TEST_F(NetToolTest, SubmissionsRunOneAfterAnotherEachPostingItsResult) {
  platform::SetTimeScaleForTesting(10);
  mdtest::DnsResponder responder("127.0.0.1");
  responder.SetAddresses("first.test", {"127.0.0.2"});
  responder.SetAddresses("second.test", {"127.0.0.3", "127.0.0.4"});
  responder.SetReply("first.test", {.behavior = mdtest::DnsBehavior::kAnswer,
                                    .records = {{mdtest::DnsRecord::Type::kA, "127.0.0.2"}},
                                    .delay_ms = 100});
  const std::string server = "127.0.0.1:" + std::to_string(responder.port());
  int other = 0;
  ASSERT_TRUE(SubmitLookup(&requester_, "first.test", server, Record));
  ASSERT_TRUE(SubmitLookup(&other, "second.test", server, Record));
  ASSERT_TRUE(WaitForResults(2));
  ASSERT_EQ(g_results.size(), 2u);
  EXPECT_EQ(g_results[0].target, "first.test");
  EXPECT_EQ(g_results[0].code, 0);
  EXPECT_EQ(g_results[0].text, "127.0.0.2");
  EXPECT_EQ(g_results[0].requester, &requester_);
  EXPECT_EQ(g_results[1].target, "second.test");
  EXPECT_EQ(g_results[1].text, "127.0.0.3;127.0.0.4");
  EXPECT_EQ(g_results[1].requester, &other);
  // The second query was sent only after the delayed first answer.
  const auto queries = responder.Queries();
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(queries[0].name, "first.test");
}

TEST_F(NetToolTest, SilentNameServerCostsItsTimeOutThenTheNextAnswers) {
  mdtest::DnsResponder silent("127.0.0.1");
  silent.SetReply("svc.test", {.behavior = mdtest::DnsBehavior::kSilent});
  mdtest::DnsmasqServer dnsmasq({.address = "127.0.0.1", .a_records = {{"svc.test", "127.0.0.7"}}});
  const std::string servers =
      "127.0.0.1:" + std::to_string(silent.port()) + ";127.0.0.1:" + std::to_string(dnsmasq.port());
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(SubmitLookup(&requester_, "svc.test", servers, Record));
  ASSERT_TRUE(WaitForResults(1));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(g_results[0].code, 0);
  EXPECT_EQ(g_results[0].text, "127.0.0.7");
  EXPECT_GE(elapsed, std::chrono::milliseconds(1500));
  EXPECT_LT(elapsed, std::chrono::milliseconds(3000));
}

TEST_F(NetToolTest, NoServerAnsweringPostsFailure) {
  platform::SetTimeScaleForTesting(10);
  mdtest::DnsResponder responder("127.0.0.1");
  responder.SetReply("svc.test", {.behavior = mdtest::DnsBehavior::kNxDomain});
  ASSERT_TRUE(SubmitLookup(&requester_, "svc.test",
                           "not-an-address;127.0.0.1:" + std::to_string(responder.port()), Record));
  ASSERT_TRUE(WaitForResults(1));
  EXPECT_EQ(g_results[0].code, -1);
  EXPECT_EQ(g_results[0].text, "");
  EXPECT_EQ(responder.CountQueries("svc.test"), 1);
}

TEST_F(NetToolTest, SubmissionMeetingAnEndingWorkerStillRuns) {
  // The worker is held just after it found its list empty, while the next lookup is submitted.
  mdtest::DnsResponder responder("127.0.0.1");
  responder.SetAddresses("late.test", {"127.0.0.2"});
  const std::string server = "127.0.0.1:" + std::to_string(responder.port());
  std::atomic<int> endings{0};
  std::atomic<bool> submitted{false};
  CNetToolThread::GetInstance()->SetEndingHookForTesting([&] {
    if (++endings != 1) return;
    // Held until the next lookup is in; a bounded hold, as the product must not rely on it.
    mdtest::WaitUntil([&] { return submitted.load(); }, std::chrono::milliseconds(300));
  });
  ASSERT_TRUE(SubmitLookup(&requester_, "late.test", server, Record));
  ASSERT_TRUE(WaitForResults(1));
  ASSERT_TRUE(mdtest::WaitUntil([&] { return endings.load() > 0; }));
  ASSERT_TRUE(SubmitLookup(&requester_, "late.test", server, Record));
  submitted = true;
  EXPECT_TRUE(WaitForResults(2, 5000));
  CNetToolThread::GetInstance()->StopThread(kInfinite);
  CNetToolThread::GetInstance()->SetEndingHookForTesting({});
  EXPECT_EQ(responder.CountQueries("late.test"), 2);
}

// At exit the process stops the thread with a short time-out, then frees the instance with its
// list and lock. A worker slow to end (held here as a loaded machine might hold it) must have
// ended by the time the stop returns.
TEST_F(NetToolTest, TheStopAtExitWaitsForAWorkerLateToEnd) {
  mdtest::DnsResponder silent("127.0.0.1");
  silent.SetReply("svc.test", {.behavior = mdtest::DnsBehavior::kSilent});
  const std::string server = "127.0.0.1:" + std::to_string(silent.port());
  const uint32_t late = CSimpleThread::LateStopsForTesting();
  std::atomic<bool> go{false};
  std::atomic<bool> hook_left{false};
  CNetToolThread* thread = CNetToolThread::GetInstance();
  thread->SetEndingHookForTesting([&go, &hook_left] {
    mdtest::WaitUntil([&go] { return go.load(); });
    hook_left = true;
  });
  ASSERT_TRUE(SubmitLookup(&requester_, "svc.test", server, Record));
  ASSERT_TRUE(mdtest::WaitUntil([&] { return silent.CountQueries("svc.test") > 0; }));
  ASSERT_EQ(silent.CountQueries("svc.test"), 1);

  std::thread releaser([&go, late] {
    mdtest::WaitUntil([late] { return CSimpleThread::LateStopsForTesting() != late; });
    go = true;
  });
  thread->StopThread(kNetToolStopMs);
  const bool worker_done = hook_left.load();
  releaser.join();
  EXPECT_TRUE(worker_done);
  EXPECT_FALSE(thread->IsThreadRunning());
  EXPECT_EQ(CSimpleThread::LateStopsForTesting(), late + 1);
  thread->SetEndingHookForTesting({});
  platform::RunPendingForTesting(100);
  EXPECT_TRUE(g_results.empty());  // a stopped lookup posts nothing
}

// A one-shot name server on loopback answering any A query with one fixed address. The region
// keys are not loopback addresses, and the shared test servers refuse to hand out anything else;
// nothing ever connects to the key, it only selects a list.
class RegionKeyServer {
 public:
  explicit RegionKeyServer(const uint8_t (&address)[4]) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof sa;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &length) != 0)
      throw std::runtime_error("region key server: cannot bind");
    port_ = ntohs(sa.sin_port);
    std::memcpy(address_, address, 4);
    thread_ = std::thread([this] { Serve(); });
  }
  ~RegionKeyServer() {
    shutdown(fd_, SHUT_RDWR);
    stop_ = true;
    thread_.join();
    close(fd_);
  }
  uint16_t port() const { return port_; }
  int queries() const { return queries_; }

 private:
  void Serve() {
    char buffer[512];
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) <= 0) continue;
      sockaddr_in from{};
      socklen_t from_length = sizeof from;
      const ssize_t n =
          recvfrom(fd_, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &from_length);
      if (n < 17) continue;
      ++queries_;
      std::string reply(buffer, static_cast<size_t>(n));  // header and question as asked
      reply[2] = '\x81';
      reply[3] = '\x80';
      reply[7] = 1;  // one answer
      reply += std::string("\xC0\x0C\x00\x01\x00\x01\x00\x00\x00\x3C\x00\x04", 12);
      reply.append(reinterpret_cast<const char*>(address_), 4);
      sendto(fd_, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), from_length);
    }
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  uint8_t address_[4];
  std::atomic<bool> stop_{false};
  std::atomic<int> queries_{0};
  std::thread thread_;
};

TEST_F(NetToolTest, StartUpLookupPicksTheSpareAddressesOfItsRegion) {
  RegionKeyServer server({3, 3, 3, 3});
  dnstest::TestDeployment deploy(
      "{\"network_test_host\": \"nettest.region.test\", \"test_host_name_servers\": "
      "[\"127.0.0.1\"], "
      "\"dns_port\": " +
      std::to_string(server.port()) +
      ", \"region_map\": {\"3.3.3.3\": [\"127.0.0.51\", \"127.0.0.52\"]}}");
  CNetworkTable* table = CNetworkTable::GetInstance();
  const std::wstring before = table->m_spareAddresses;
  ASSERT_TRUE(StartSpareAddressLookup(&requester_));
  ASSERT_TRUE(
      platform::RunUntilForTesting([&] { return table->m_spareAddresses != before; }, 10000));
  EXPECT_EQ(table->m_spareAddresses, L"127.0.0.51;127.0.0.52");
  EXPECT_EQ(server.queries(), 1);
}

TEST_F(NetToolTest, OnlyASingleRegionKeyAnswerReplacesTheSpareAddresses) {
  dnstest::TestDeployment deploy(
      "{\"spare_addresses\": [\"127.0.0.11\", \"127.0.0.12\"], "
      "\"region_map\": {\"1.1.1.1\": [\"127.0.0.31\"], \"9.9.9.9\": [\"127.0.0.81\", "
      "\"127.0.0.82\"]}}");
  const std::wstring spare = L"127.0.0.11;127.0.0.12";
  struct Case {
    int32_t code;
    std::string answer;
    std::wstring spare_after;
  } cases[] = {
      {0, "1.1.1.1;2.2.2.2", spare},  // two addresses
      {0, "5.5.5.5", spare},          // not a region key
      {-1, "", spare},                // lookup failed
      {0, "", spare},                 // success without an address
      {-1, "9.9.9.9", spare},         // failure code wins
      {0, "9.9.9.9", L"127.0.0.81;127.0.0.82"},
  };
  CNetworkTable* table = CNetworkTable::GetInstance();
  for (const Case& c : cases) {
    table->m_spareAddresses = spare;
    OnSpareDNSResult(c.code, &requester_, "nettest.test", c.answer);
    EXPECT_EQ(table->m_spareAddresses, c.spare_after) << c.code << " " << c.answer;
  }
}

}  // namespace
