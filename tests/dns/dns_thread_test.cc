// The command's name-resolution thread: the public resolvers in order, results as main-thread
// tasks, refusals, and a stop that posts nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "http/dns_thread.h"
#include "http/http_command.h"
#include "platform/clock.h"
#include "platform/message_loop.h"
#include "tests/dns/test_deployment.h"
#include "tests/support/dns_responder.h"
#include "tests/support/dnsmasq_server.h"
#include "tests/support/wait_until.h"
#include "thread/main_thread_task.h"

namespace {

// One posted lookup result, plus whether the callback ran on the main thread.
struct Result {
  int32_t code;
  void* requester;
  std::string host;
  std::string addresses;
  bool on_main_thread;
};
// Global because Record is passed as a plain function. SetUp clears it for each test.
std::vector<Result> g_results;

void Record(int32_t code, void* requester, const std::string& host, const std::string& addresses) {
  g_results.push_back({code, requester, host, addresses, platform::IsMainThread()});
}

class DnsThreadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_results.clear();
    // The main-thread task queue must exist before a lookup posts its result.
    InitMainThreadTasks();
  }
  void TearDown() override {
    platform::SetTimeScaleForTesting(1);
    ShutdownMainThreadTasks();
  }
  // Runs the main loop, which executes posted tasks, until a result arrives. Returns false after
  // max_ms.
  bool WaitForResult(uint32_t max_ms = 10000) {
    return platform::RunUntilForTesting([] { return !g_results.empty(); }, max_ms);
  }
  // Only its address is used, as the requester token.
  int requester_ = 0;
};

std::string Deployment(const std::vector<std::string>& resolvers, uint16_t port) {
  std::string list;
  for (const std::string& r : resolvers) list += (list.empty() ? "\"" : ",\"") + r + "\"";
  return "{\"public_resolvers\": [" + list + "], \"dns_port\": " + std::to_string(port) + "}";
}

TEST_F(DnsThreadTest, RefusesShortHostsAndMissingRequesters) {
  CDNSThread thread;
  // A two-character host and a null requester are both refused without starting the thread.
  EXPECT_FALSE(RequestLookup("ab", &thread, &requester_, Record));
  EXPECT_FALSE(RequestLookup("abc.test", &thread, nullptr, Record));
  EXPECT_FALSE(thread.IsThreadRunning());
}

TEST_F(DnsThreadTest, SilentFirstResolverCostsItsTimeOutThenTheSecondAnswers) {
  // Real time here: the step from a silent resolver to the next one is the behaviour.
  mdtest::DnsResponder silent("127.0.0.5");
  silent.SetReply("svc.test", {.behavior = mdtest::DnsBehavior::kSilent});
  mdtest::DnsmasqServer dnsmasq(
      {.address = "127.0.0.6", .port = silent.port(), .a_records = {{"svc.test", "127.0.0.9"}}});
  dnstest::TestDeployment deploy(Deployment({"127.0.0.5", "127.0.0.6"}, silent.port()));
  CDNSThread thread;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(RequestLookup("svc.test", &thread, &requester_, Record));
  ASSERT_TRUE(WaitForResult());
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(g_results.size(), 1u);
  EXPECT_EQ(g_results[0].code, kDnsResultOk);
  EXPECT_EQ(g_results[0].addresses, "127.0.0.9");
  EXPECT_EQ(g_results[0].host, "svc.test");
  EXPECT_EQ(g_results[0].requester, &requester_);
  EXPECT_TRUE(g_results[0].on_main_thread);
  // At real speed, at least 1500 ms means the silent resolver cost one full time-out.
  EXPECT_GE(elapsed, std::chrono::milliseconds(1500));
  EXPECT_LT(elapsed, std::chrono::milliseconds(3000));
  EXPECT_EQ(silent.CountQueries("svc.test"), 1);
  EXPECT_EQ(dnsmasq.CountQueries("svc.test"), 1);
}

TEST_F(DnsThreadTest, NoResolverAnsweringPostsFailureAndTheThreadCanBeReused) {
  platform::SetTimeScaleForTesting(10);
  mdtest::DnsResponder responder("127.0.0.1");
  responder.SetReply("none.test", {.behavior = mdtest::DnsBehavior::kServFail});
  responder.SetAddresses("some.test", {"127.0.0.3", "127.0.0.4"});
  // The same resolver is listed twice. The two queries show each entry is asked in turn.
  dnstest::TestDeployment deploy(Deployment({"127.0.0.1", "127.0.0.1"}, responder.port()));
  CDNSThread thread;
  ASSERT_TRUE(RequestLookup("none.test", &thread, &requester_, Record));
  ASSERT_TRUE(WaitForResult());
  EXPECT_EQ(g_results[0].code, kDnsResultFailed);
  EXPECT_EQ(g_results[0].addresses, "");
  EXPECT_EQ(responder.CountQueries("none.test"), 2);  // both resolvers asked

  g_results.clear();
  // The same thread object serves a second lookup.
  ASSERT_TRUE(RequestLookup("some.test", &thread, &requester_, Record));
  ASSERT_TRUE(WaitForResult());
  EXPECT_EQ(g_results[0].code, kDnsResultOk);
  // Multiple addresses are joined with ';'.
  EXPECT_EQ(g_results[0].addresses, "127.0.0.3;127.0.0.4");
}

TEST_F(DnsThreadTest, GivenNameServerIsTheOnlyOneAsked) {
  platform::SetTimeScaleForTesting(10);
  mdtest::DnsResponder resolver("127.0.0.1");
  resolver.SetAddresses("svc.test", {"127.0.0.3"});
  mdtest::DnsResponder named("127.0.0.1");
  named.SetReply("svc.test", {.behavior = mdtest::DnsBehavior::kSilent});
  dnstest::TestDeployment deploy(Deployment({"127.0.0.1"}, resolver.port()));
  CDNSThread thread;
  // A set m_nameServer replaces the resolver list. When it stays silent, no listed resolver is
  // asked.
  thread.m_nameServer = "127.0.0.1:" + std::to_string(named.port());
  ASSERT_TRUE(RequestLookup("svc.test", &thread, &requester_, Record));
  ASSERT_TRUE(WaitForResult());
  EXPECT_EQ(g_results[0].code, kDnsResultFailed);
  EXPECT_EQ(named.CountQueries("svc.test"), 1);
  EXPECT_EQ(resolver.CountQueries("svc.test"), 0);
}

TEST_F(DnsThreadTest, StoppedLookupEndsAtOnceAndPostsNothing) {
  mdtest::DnsResponder silent("127.0.0.1");
  silent.SetReply("svc.test", {.behavior = mdtest::DnsBehavior::kSilent});
  dnstest::TestDeployment deploy(Deployment({"127.0.0.1"}, silent.port()));
  const uint32_t late = CSimpleThread::LateStopsForTesting();
  auto thread = std::make_unique<CDNSThread>();
  ASSERT_TRUE(RequestLookup("svc.test", thread.get(), &requester_, Record));
  ASSERT_TRUE(mdtest::WaitUntil([&] { return silent.CountQueries("svc.test") > 0; }));
  ASSERT_EQ(silent.CountQueries("svc.test"), 1);
  const auto start = std::chrono::steady_clock::now();
  thread->StopThread(100);
  // A stop during the wait returns within its time-out and is not counted as late.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
  EXPECT_FALSE(thread->IsThreadRunning());
  EXPECT_EQ(CSimpleThread::LateStopsForTesting(), late);
  thread.reset();
  // Freeing the thread after the stop posts no result.
  EXPECT_FALSE(WaitForResult(2000));
}

// A command stops its lookup with a short time-out and frees the thread object right after. A
// worker slow to end (held here once its lookup ended, as a loaded machine might) still reads
// its object: the wake descriptor, the host, the result function. Freeing must wait for it.
TEST_F(DnsThreadTest, AWorkerLateToStopEndsBeforeItsObjectIsFreed) {
  mdtest::DnsResponder silent("127.0.0.1");
  silent.SetReply("svc.test", {.behavior = mdtest::DnsBehavior::kSilent});
  dnstest::TestDeployment deploy(Deployment({"127.0.0.1"}, silent.port()));
  const uint32_t late = CSimpleThread::LateStopsForTesting();
  // The hook keeps nothing in the object, so what it holds up is the thread's own use.
  static std::atomic<bool> go;
  static std::atomic<bool> hook_left;
  // The statics are reset because they outlive each test run. The hook is a captureless lambda, so
  // it reaches them without a capture.
  go = false;
  hook_left = false;
  auto thread = std::make_unique<CDNSThread>();
  thread->SetLookupEndHookForTesting([] {
    mdtest::WaitUntil([] { return go.load(); });
    hook_left = true;
  });
  ASSERT_TRUE(RequestLookup("svc.test", thread.get(), &requester_, Record));
  ASSERT_TRUE(mdtest::WaitUntil([&] { return silent.CountQueries("svc.test") > 0; }));
  ASSERT_EQ(silent.CountQueries("svc.test"), 1);

  // Lets the worker go on once the stop has waited out its time-out.
  std::thread releaser([late] {
    // go is set only once the late-stop count moves, that is, after StopThread gave up waiting.
    mdtest::WaitUntil([late] { return CSimpleThread::LateStopsForTesting() != late; });
    go = true;
  });
  thread->StopThread(kCommandDnsStopMs);
  thread.reset();
  // hook_left is read right after reset. It is true only if freeing waited for the worker to leave
  // the hook.
  const bool worker_done_when_freed = hook_left.load();
  releaser.join();
  EXPECT_TRUE(worker_done_when_freed);
  // Exactly one late stop was recorded, by this test's StopThread.
  EXPECT_EQ(CSimpleThread::LateStopsForTesting(), late + 1);
  EXPECT_FALSE(WaitForResult(500));
}

}  // namespace
