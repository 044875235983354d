// The download engine against real servers on loopback: block layout at the size edges,
// several sources at once, misbehaving sources, the CDN fallback and the end without sources.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>

#include "download/download_constants.h"
#include "download/download_task.h"
#include "download/download_task_queue.h"
#include "platform/clock.h"
#include "platform/message_loop.h"
#include "tests/download/engine_fixture.h"
#include "tests/support/deterministic_content.h"
#include "tests/support/misbehaving_server.h"
#include "tests/support/nginx_server.h"

namespace dltest {
namespace {

namespace fs = std::filesystem;
constexpr int64_t B = download::kHttpBlockSize;

// No resume file is left beside a finished target.
void ExpectNoResumeFiles(const fs::path& target) {
  EXPECT_FALSE(fs::exists(target.string() + ".kxdt")) << target;
  EXPECT_FALSE(fs::exists(target.string() + ".kxdt.kxmt")) << target;
}

std::multiset<std::string> RangesRequested(const mdtest::NginxServer& server) {
  std::multiset<std::string> ranges;
  for (const auto& e : server.AccessLog()) ranges.insert(e.range);
  return ranges;
}

using DownloadEngineTest = EngineTest;

TEST_F(DownloadEngineTest, FilesAtBlockEdgesArriveByteForByteInBlockRanges) {
  mdtest::NginxServer server;
  struct Case {
    int64_t size;
    std::multiset<std::string> ranges;
  };
  const std::vector<Case> cases = {
      {1, {"-"}},  // a one-byte file is fetched without a range
      {B, {"bytes=0-1310719"}},
      {3 * B + 4321,
       {"bytes=0-1310719", "bytes=1310720-2621439", "bytes=2621440-3932159",
        "bytes=3932160-3936480"}},
      {2 * B + 1, {"bytes=0-1310719", "bytes=1310720-2621439", "bytes=2621440-2621440"}},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string name = "edge" + std::to_string(i);
    server.MakeFile(name, cases[i].size, i);
  }
  server.Start();
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string name = "edge" + std::to_string(i);
    fs::remove(server.access_log_path());
    server.Stop();
    server.Start();
    const Result r = Run(Request(server.Url("/" + name), name, cases[i].size));
    ASSERT_TRUE(r.done) << name;
    EXPECT_EQ(r.et, 0) << name;
    EXPECT_EQ(r.ec, 0) << name;
    EXPECT_EQ(mdtest::FirstMismatch(HostPath(name), cases[i].size, i), -1) << name;
    ExpectNoResumeFiles(HostPath(name));
    std::multiset<std::string> ranges = RangesRequested(server);
    if (cases[i].size == 1) {
      EXPECT_EQ(ranges.size(), 1u);
      EXPECT_TRUE(ranges.count("") + ranges.count("-") == 1) << *ranges.begin();
    } else {
      EXPECT_EQ(ranges, cases[i].ranges) << name;
    }
  }
}

TEST_F(DownloadEngineTest, ThreeSourcesShareTheBlocks) {
  mdtest::NginxServer::Options options;
  options.addresses = {"127.0.0.1", "127.0.0.2", "127.0.0.3"};
  options.limit_rate = "768k";  // keeps every source busy long enough for the others to join
  mdtest::NginxServer server(options);
  const int64_t size = 9 * B + 77;
  server.MakeFile("pkg.bin", size, 7);
  server.Start();
  DownloadRequest request = Request(server.Url("/pkg.bin"), "pkg.bin", size);
  request.ip_list = L"127.0.0.2;127.0.0.3";
  const Result r = Run(request);
  ASSERT_TRUE(r.done);
  EXPECT_EQ(r.et, 0);
  EXPECT_EQ(mdtest::FirstMismatch(HostPath("pkg.bin"), size, 7), -1);
  std::set<std::string> addresses;
  uint64_t body = 0;
  for (const auto& e : server.AccessLog()) {
    addresses.insert(e.server_address);
    body += e.body_bytes_sent;
  }
  EXPECT_EQ(addresses, (std::set<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.3"}));
  EXPECT_EQ(body, static_cast<uint64_t>(size));  // no byte fetched twice
  EXPECT_GE(r.progress_calls, 1);
  EXPECT_EQ(r.last_total, size);
}

TEST_F(DownloadEngineTest, AnExistingCompleteTargetEndsAtOnceWithoutRequests) {
  mdtest::NginxServer server;
  server.Start();
  mdtest::WriteDeterministicFile(HostPath("done.bin"), 5000, 1);
  Result r;
  Add(Request(server.Url("/done.bin"), "done.bin", 5000), &r);
  EXPECT_TRUE(r.done);  // before AddDownloadFile returned
  EXPECT_EQ(r.et, 0);
  EXPECT_EQ(r.ec, 0);
  EXPECT_TRUE(server.AccessLog().empty());
  EXPECT_TRUE(CDownloadTaskQueue::GetInstance()->tasks().empty());
}

TEST_F(DownloadEngineTest, ASecondRequestForARunningTargetIsIgnored) {
  mdtest::NginxServer::Options options;
  options.limit_rate = "2m";
  mdtest::NginxServer server(options);
  const int64_t size = 2 * B;
  server.MakeFile("twice.bin", size, 3);
  server.Start();
  Result first, second;
  Add(Request(server.Url("/twice.bin"), "twice.bin", size), &first);
  Add(Request(server.Url("/twice.bin"), "twice.bin", size), &second);
  EXPECT_EQ(CDownloadTaskQueue::GetInstance()->tasks().size(), 1u);
  platform::RunUntilForTesting([&] { return first.done; }, 30000);
  EXPECT_TRUE(first.done);
  EXPECT_EQ(first.et, 0);
  EXPECT_FALSE(second.done);
  EXPECT_EQ(second.progress_calls, 0);
  EXPECT_EQ(mdtest::FirstMismatch(HostPath("twice.bin"), size, 3), -1);
}

}  // namespace
}  // namespace dltest
