// The mini_dns tool: answers, its exit statuses and the servers it asks.
#include <gtest/gtest.h>

#include "tests/dns/run_tool.h"
#include "tests/dns/test_deployment.h"
#include "tests/support/dns_responder.h"
#include "tests/support/dnsmasq_server.h"

namespace {

// A path below the build directory, completed by RunTool.
constexpr char kTool[] = "tools/mini_dns/mini_dns";

// Servers are asked in the order given, and the first that answers wins.
TEST(MiniDns, PrintsTheAddressesOfTheFirstServerThatAnswers) {
  mdtest::DnsResponder silent("127.0.0.1");
  silent.SetReply("svc.test", {.behavior = mdtest::DnsBehavior::kSilent});
  mdtest::DnsResponder responder("127.0.0.1");
  responder.SetAddresses("svc.test", {"127.0.0.2", "127.0.0.3"});
  const dnstest::ToolRun run =
      dnstest::RunTool(kTool, {"svc.test", "--server", "127.0.0.1:" + std::to_string(silent.port()),
                               "--server", "127.0.0.1:" + std::to_string(responder.port())});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  // The silent server cost its whole time-out before the second answered.
  ASSERT_EQ(run.out.rfind("127.0.0.2;127.0.0.3 ", 0), 0u) << run.out;
  EXPECT_GE(std::stoi(run.out.substr(20)), 1501);
  EXPECT_EQ(silent.CountQueries("svc.test"), 1);
}

// Without --server, the tool asks the deployment's public resolvers on its dns_port.
TEST(MiniDns, AsksTheDeploymentsResolversWhenNoServerIsGiven) {
  mdtest::DnsmasqServer dnsmasq({.address = "127.0.0.1", .a_records = {{"svc.test", "127.0.0.4"}}});
  dnstest::TestDeployment deploy("{\"public_resolvers\": [\"127.0.0.1\"], \"dns_port\": " +
                                 std::to_string(dnsmasq.port()) + "}");
  const dnstest::ToolRun run = dnstest::RunTool(kTool, {"svc.test"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out.rfind("127.0.0.4 ", 0), 0u) << run.out;
  EXPECT_EQ(dnsmasq.CountQueries("svc.test"), 1);
}

// Exit 1 means the lookup failed (NXDOMAIN or an unusable server). Exit 2 means bad usage: no
// host, two hosts, --server without a value, or an unknown option.
TEST(MiniDns, ExitStatuses) {
  mdtest::DnsResponder responder("127.0.0.1");
  responder.SetReply("gone.test", {.behavior = mdtest::DnsBehavior::kNxDomain});
  const std::string server = "127.0.0.1:" + std::to_string(responder.port());
  struct Case {
    std::vector<std::string> args;
    int exit_code;
  } cases[] = {
      {{"gone.test", "--server", server}, 1},
      {{"gone.test", "--server", "not-an-address"}, 1},
      {{}, 2},
      {{"a.test", "b.test"}, 2},
      {{"a.test", "--server"}, 2},
      {{"--bogus", "a.test"}, 2},
  };
  for (const Case& c : cases) {
    const dnstest::ToolRun run = dnstest::RunTool(kTool, c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << testing::PrintToString(c.args) << run.err;
  }
}

}  // namespace
