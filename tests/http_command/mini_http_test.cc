// The mini_http tool: one command through the real scheduler and engine, the body on standard
// output, "et ec" on standard error and the exit status.
#include <gtest/gtest.h>

#include "tests/dns/run_tool.h"
#include "tests/support/loopback_port.h"
#include "tests/support/nginx_server.h"
#include "tests/support/post_receiver.h"

namespace {

// The tool binary that RunTool starts for each case.
constexpr char kTool[] = "tools/mini_http/mini_http";

// stderr carries the error type and code. The exit status is 0 on success and 1 when the request
// fails. In the backup case the refused URL is the main one and the server's URL the backup, so
// the body comes from the backup; messages name args.back(), the main URL.
TEST(MiniHttp, GetPrintsTheBodyAndTheErrorPair) {
  mdtest::NginxServer nginx;
  nginx.WriteFile("cfg.ini", "[Install]\nVersion=3\n");
  nginx.Start();
  const std::string refused =
      "http://127.0.0.2:" + std::to_string(mdtest::PickFreePort({"127.0.0.2"})) + "/cfg.ini";
  struct Case {
    std::vector<std::string> args;
    std::string out, err;
    int exit_code;
  } cases[] = {
      {{nginx.Url("/cfg.ini")}, "[Install]\nVersion=3\n", "0 0\n", 0},
      {{nginx.Url("/missing")}, "", "4 404\n", 1},
      {{"--backup", nginx.Url("/cfg.ini"), refused}, "[Install]\nVersion=3\n", "0 0\n", 0},
      {{refused}, "", "5 7\n", 1},
  };
  for (const Case& c : cases) {
    const dnstest::ToolRun run = dnstest::RunTool(kTool, c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << c.args.back();
    EXPECT_EQ(run.out, c.out) << c.args.back();
    EXPECT_EQ(run.err, c.err) << c.args.back();
  }
}

// The tool prints the response body "stored" and sends the posted text unchanged with the given
// header.
TEST(MiniHttp, PostSendsTheBody) {
  mdtest::PostReceiver receiver("127.0.0.1");
  receiver.SetResponse(200, "stored");
  const dnstest::ToolRun run = dnstest::RunTool(
      kTool, {"--post", "[{\"event\":1}]", "--header",
              "Content-Type:application/json;charset=utf-8", receiver.Url("/collect")});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out, "stored");
  const auto posts = receiver.Posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body, "[{\"event\":1}]");
  EXPECT_EQ(posts[0].headers.at("content-type"), "application/json;charset=utf-8");
}

// Each argument list exits with status 2: no URL, --backup with no value, two URLs, an unknown
// option, and --post together with --backup.
TEST(MiniHttp, UsageErrors) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{},
        {"--backup"},
        {"a", "b"},
        {"--bogus", "http://127.0.0.1:1/"},
        {"--post", "x", "--backup", "http://127.0.0.1:1/", "http://127.0.0.1:1/"}}) {
    EXPECT_EQ(dnstest::RunTool(kTool, args).exit_code, 2) << testing::PrintToString(args);
  }
}

}  // namespace
