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

// The event lines of the task just added (its download-log record outlives the task).
CRefPtr<DownloadLogRecord> LastRecord() {
  return CDownloadTaskQueue::GetInstance()->records().back();
}

bool HasLineContaining(const DownloadLogRecord& record, const std::wstring& text) {
  return std::any_of(record.lines().begin(), record.lines().end(),
                     [&](const std::wstring& l) { return l.find(text) != std::wstring::npos; });
}

using DownloadEngineTest = EngineTest;

// One source fetches its consecutive blocks with one request (its run); the blocks inside it
// are still completed one by one.
TEST_F(DownloadEngineTest, FilesAtBlockEdgesArriveByteForByteInOneRun) {
  mdtest::NginxServer server;
  struct Case {
    int64_t size;
    std::multiset<std::string> ranges;
  };
  const std::vector<Case> cases = {
      {0, {}},     // nothing to fetch: an empty file at once
      {1, {"-"}},  // a one-byte file is fetched without a range
      {B, {"bytes=0-1310719"}},
      {3 * B + 4321, {"bytes=0-3936480"}},
      {2 * B + 1, {"bytes=0-2621440"}},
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
    // nginx writes a request's log line only after its last byte went out.
    const size_t requests = cases[i].size == 1 ? 1 : cases[i].ranges.size();
    platform::RunUntilForTesting([&] { return server.AccessLog().size() >= requests; }, 5000);
    std::multiset<std::string> ranges = RangesRequested(server);
    if (cases[i].size == 0) {
      EXPECT_TRUE(ranges.empty());
    } else if (cases[i].size == 1) {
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
  Result r;
  Add(request, &r);
  CRefPtr<DownloadLogRecord> record = LastRecord();
  platform::RunUntilForTesting([&r] { return r.done; }, 60000);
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
  EXPECT_TRUE(HasLineContaining(*record, L"[选取源] 选取IP源：127.0.0.2"));
  EXPECT_TRUE(HasLineContaining(*record, L"域名源127.0.0.1解析ip为：127.0.0.1"));
  EXPECT_GE(r.progress_calls, 1);
  EXPECT_EQ(r.last_total, size);
}

TEST_F(DownloadEngineTest, AnExistingCompleteTargetEndsAtOnceWithoutRequests) {
  mdtest::NginxServer server;
  server.Start();
  mdtest::WriteDeterministicFile(HostPath("done.bin"), 5000, 1);
  // A stale data file of the same size beside it must not replace it.
  mdtest::WriteDeterministicFile(HostPath("done.bin.kxdt"), 5000, 2);
  Result r;
  Add(Request(server.Url("/done.bin"), "done.bin", 5000), &r);
  EXPECT_TRUE(r.done);  // before AddDownloadFile returned
  EXPECT_EQ(r.et, 0);
  EXPECT_EQ(r.ec, 0);
  EXPECT_TRUE(server.AccessLog().empty());
  EXPECT_TRUE(CDownloadTaskQueue::GetInstance()->tasks().empty());
  EXPECT_EQ(mdtest::FirstMismatch(HostPath("done.bin"), 5000, 1), -1);
  EXPECT_FALSE(fs::exists(HostPath("done.bin.kxdt.kxmt")));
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

// The same package saved under two names at once: each task hears only its own sources, so
// both finish even though they share the package's hash.
TEST_F(DownloadEngineTest, TwoTargetsOfOnePackageDownloadSideBySide) {
  mdtest::NginxServer::Options options;
  options.limit_rate = "2m";  // both tasks are still running when the first blocks complete
  mdtest::NginxServer server(options);
  const int64_t size = 3 * B + 5;
  server.MakeFile("pkg.bin", size, 4);
  server.Start();
  const DownloadRequest first_request = Request(server.Url("/pkg.bin"), "one.bin", size);
  DownloadRequest second_request = Request(server.Url("/pkg.bin"), "two.bin", size);
  second_request.hash = first_request.hash;
  Result first, second;
  Add(first_request, &first);
  Add(second_request, &second);
  platform::RunUntilForTesting([&] { return first.done && second.done; }, 30000);
  ASSERT_TRUE(first.done);
  ASSERT_TRUE(second.done);
  EXPECT_EQ(first.et, 0);
  EXPECT_EQ(second.et, 0);
  EXPECT_EQ(mdtest::FirstMismatch(HostPath("one.bin"), size, 4), -1);
  EXPECT_EQ(mdtest::FirstMismatch(HostPath("two.bin"), size, 4), -1);
}

TEST_F(DownloadEngineTest, AFailingSoleSourceEndsTheTaskTenSecondsLaterWithNoSource) {
  platform::SetTimeScaleForTesting(10);
  mdtest::MisbehavingServer server;
  const int64_t size = B + 10;
  struct Case {
    std::string mode;
    int32_t et, ec;
    size_t requests;
  };
  const std::vector<Case> cases = {
      {"not-found", 4, 404, 1},  // error responses carry no header object
      {"not-found-no-length", 4, 404, 1},
      {"ignore-range", 4, 2008, 1},
      {"wrong-length", 3, 2009, 1},
      {"reset", 5, 56, 3},                  // transient: three attempts, then the source is gone
      {"stall-after-headers", 3, 3002, 3},  // silent for longer than the limit, three times
      // Followed to a closed port; the retries go straight to the location.
      {"redirect", 5, 7, 1},
  };
  size_t seen = 0;
  for (const Case& c : cases) {
    const std::string name = "fail-" + c.mode;
    Result r;
    std::string url = server.Url("/" + c.mode + "/x?size=" + std::to_string(size));
    if (c.mode == "redirect") url += "&to=http://127.0.0.1:1/nowhere";
    Add(Request(url, name, size), &r);
    CRefPtr<DownloadLogRecord> record = LastRecord();
    const uint32_t start = platform::GetTickCount();
    platform::RunUntilForTesting([&r] { return r.done; }, 30000);
    ASSERT_TRUE(r.done) << c.mode;
    EXPECT_EQ(r.et, 3) << c.mode;
    EXPECT_EQ(r.ec, download::kCodeNoSource) << c.mode;
    EXPECT_GE(platform::GetTickCount() - start, download::kNoSourceLimitMs) << c.mode;
    const std::wstring failure =
        L"失败,et:" + std::to_wstring(c.et) + L",ec:" + std::to_wstring(c.ec);
    EXPECT_TRUE(HasLineContaining(*record, failure)) << c.mode;
    EXPECT_TRUE(HasLineContaining(*record, L"下载完成 code:809")) << c.mode;
    EXPECT_FALSE(fs::exists(HostPath(name))) << c.mode;  // never renamed
    const size_t requests = server.Requests().size() - seen;
    seen += requests;
    EXPECT_EQ(requests, c.requests) << c.mode;
  }
}

TEST_F(DownloadEngineTest, ARetryResumesAfterTheBytesAlreadyWritten) {
  platform::SetTimeScaleForTesting(10);  // the 16 s silence limit passes in 1.6 s
  mdtest::MisbehavingServer server;
  const int64_t size = B / 2;
  const Result r = Run(Request(server.Url("/stall-mid-body/x?times=1&size=" + std::to_string(size)),
                               "stall.bin", size));
  ASSERT_TRUE(r.done);
  EXPECT_EQ(r.et, 0);
  EXPECT_EQ(mdtest::FirstMismatch(HostPath("stall.bin"), size), -1);
  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].range, "bytes=0-" + std::to_string(size - 1));
  // The second attempt starts where the written bytes end, not at the block's start.
  ASSERT_EQ(requests[1].range.rfind("bytes=", 0), 0u) << requests[1].range;
  const int64_t resumed_at = std::stoll(requests[1].range.substr(6));
  EXPECT_GT(resumed_at, 0);
  EXPECT_LE(resumed_at, size / 2);
}

// However an answer ends before the whole block arrived (closed without a length, closed
// before its announced length, reset), the block is not done: it is retried from the bytes
// already written and the file comes out exact.
TEST_F(DownloadEngineTest, ABlockCutShortIsRetriedFromWhereItStopped) {
  mdtest::MisbehavingServer server;
  const int64_t size = B / 2;
  for (const std::string mode : {"short-body-no-length", "short-body", "reset-mid-body"}) {
    const size_t seen = server.Requests().size();
    const std::string name = "cut-" + mode;
    const Result r = Run(
        Request(server.Url("/" + mode + "/x?times=1&size=" + std::to_string(size)), name, size));
    ASSERT_TRUE(r.done) << mode;
    EXPECT_EQ(r.et, 0) << mode;
    EXPECT_EQ(mdtest::FirstMismatch(HostPath(name), size), -1) << mode;
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size() - seen, 2u) << mode;
    const std::string& again = requests[seen + 1].range;
    ASSERT_EQ(again.rfind("bytes=", 0), 0u) << again;
    const int64_t resumed_at = std::stoll(again.substr(6));  // the answer stopped at half
    EXPECT_GT(resumed_at, 0) << mode;
    EXPECT_LE(resumed_at, size / 2) << mode;
  }
}

TEST_F(DownloadEngineTest, WhenEverySourceFailsTheCdnTakesOverAtOnce) {
  mdtest::MisbehavingServer failing("127.0.0.1");
  mdtest::NginxServer::Options options;
  options.addresses = {"127.0.0.4"};
  options.port = failing.port();
  mdtest::NginxServer cdn(options);
  const int64_t size = 2 * B + 5;
  cdn.MakeFile("not-found-no-length/pkg", size, 0);
  cdn.Start();
  DownloadRequest request =
      Request(failing.Url("/not-found-no-length/pkg?size=9"), "cdn.bin", size);
  request.cdn_host = L"127.0.0.4";
  Result r;
  Add(request, &r);
  CRefPtr<DownloadLogRecord> record = LastRecord();
  platform::RunUntilForTesting([&r] { return r.done; }, 30000);
  ASSERT_TRUE(r.done);
  EXPECT_EQ(r.et, 0);
  EXPECT_EQ(r.ec, 0);
  EXPECT_EQ(mdtest::FirstMismatch(HostPath("cdn.bin"), size), -1);
  EXPECT_TRUE(HasLineContaining(*record, L"下载源全部失败，切换为第三方cdn下载源：127.0.0.4"));
  EXPECT_EQ(record->info()[L"is_cdn"].integer(), 1);
  EXPECT_EQ(record->info()[L"status"].integer(), 1);
  EXPECT_EQ(cdn.AccessLog().size(), 1u);  // the whole file as one run
}

TEST_F(DownloadEngineTest, SlowSourcesBringInTheCdnAfterTwentySeconds) {
  platform::SetTimeScaleForTesting(10);  // 20 s below the minimum speed pass in 2 s
  mdtest::NginxServer::Options slow_options;
  slow_options.limit_rate = "300k";
  mdtest::NginxServer slow(slow_options);
  const int64_t size = 4 * B;
  slow.MakeFile("big.bin", size, 5);
  slow.Start();
  mdtest::NginxServer::Options cdn_options;
  cdn_options.addresses = {"127.0.0.4"};
  cdn_options.port = slow.port();
  mdtest::NginxServer cdn(cdn_options);
  cdn.MakeFile("big.bin", size, 5);
  cdn.Start();
  DownloadRequest request = Request(slow.Url("/big.bin"), "big.bin", size);
  request.cdn_host = L"127.0.0.4";
  request.cdn_min_speed = 102400;
  Result r;
  Add(request, &r);
  CRefPtr<DownloadLogRecord> record = LastRecord();
  platform::RunUntilForTesting([&r] { return r.done; }, 60000);
  ASSERT_TRUE(r.done);
  EXPECT_EQ(r.et, 0);
  EXPECT_EQ(mdtest::FirstMismatch(HostPath("big.bin"), size, 5), -1);
  EXPECT_TRUE(HasLineContaining(*record, L"低于阈值100.00KB/秒，切换为第三方cdn下载源：127.0.0.4"));
  EXPECT_FALSE(cdn.AccessLog().empty());
  EXPECT_FALSE(slow.AccessLog().empty());  // the slow source kept its block
  EXPECT_GE(r.progress_calls, 2);
  EXPECT_EQ(r.last_total, size);
}

TEST_F(DownloadEngineTest, AnAddressSourceThatIsRedirectedRetriesAtTheLocationUnpinned) {
  mdtest::NginxServer::Options options;
  options.addresses = {"127.0.0.1", "127.0.0.2"};
  mdtest::NginxServer server(options);
  const int64_t size = 3 * B;
  server.MakeFile("real.bin", size, 9);
  server.Start();
  const std::string location = server.Url("/real.bin", "127.0.0.1");
  server.AddLocation({.match = "= /moved.bin", .return_status = 302, .return_target = location});
  server.Stop();
  server.Start();
  DownloadRequest request = Request(server.Url("/moved.bin", "127.0.0.1"), "moved.bin", size);
  request.ip_list = L"127.0.0.2";
  Result r;
  Add(request, &r);
  CRefPtr<DownloadLogRecord> record = LastRecord();
  platform::RunUntilForTesting([&r] { return r.done; }, 30000);
  ASSERT_TRUE(r.done);
  EXPECT_EQ(r.et, 0);
  EXPECT_EQ(mdtest::FirstMismatch(HostPath("moved.bin"), size, 9), -1);
  const std::wstring wide_location(location.begin(), location.end());
  EXPECT_TRUE(HasLineContaining(*record, L"源127.0.0.2重定向到:" + wide_location));
  EXPECT_TRUE(HasLineContaining(*record, L"下载源127.0.0.1 第1次重试 et:3 ec:3003"));
  // The pinned source asked 127.0.0.2 once, then went to the location's own host.
  size_t pinned_redirects = 0;
  for (const auto& e : server.AccessLog()) {
    if (e.server_address == "127.0.0.2") {
      EXPECT_EQ(e.uri, "/moved.bin");
      ++pinned_redirects;
    }
  }
  EXPECT_EQ(pinned_redirects, 1u);
}

// A Location without scheme and host is followed by libcurl; the sources must keep fetching
// the URL it reached, not the bare text.
TEST_F(DownloadEngineTest, RelativeRedirectsLeadEverySourceToTheResolvedUrl) {
  mdtest::NginxServer::Options options;
  options.addresses = {"127.0.0.1", "127.0.0.2"};
  mdtest::NginxServer server(options);
  const int64_t size = 2 * B + 5;
  server.MakeFile("real.bin", size, 4);
  server.AddLocation({.match = "= /old/path.bin",
                      .return_status = 302,
                      .return_target = "/real.bin",
                      .extra = "absolute_redirect off;"});
  server.AddLocation({.match = "= /old/dots.bin",
                      .return_status = 302,
                      .extra = "add_header location ../real.bin always;"});
  server.Start();
  const std::string resolved = server.Url("/real.bin", "127.0.0.1");
  for (const std::string path : {"/old/path.bin", "/old/dots.bin"}) {
    SCOPED_TRACE(path);
    fs::remove(HostPath("moved.bin"));
    DownloadRequest request = Request(server.Url(path, "127.0.0.1"), "moved.bin", size);
    request.ip_list = L"127.0.0.2";
    Result r;
    Add(request, &r);
    CRefPtr<DownloadLogRecord> record = LastRecord();
    platform::RunUntilForTesting([&r] { return r.done; }, 30000);
    ASSERT_TRUE(r.done);
    EXPECT_EQ(r.et, 0);
    EXPECT_EQ(r.ec, 0);
    EXPECT_EQ(mdtest::FirstMismatch(HostPath("moved.bin"), size, 4), -1);
    EXPECT_TRUE(HasLineContaining(
        *record, L"源127.0.0.2重定向到:" + std::wstring(resolved.begin(), resolved.end())));
    EXPECT_FALSE(HasLineContaining(*record, L"失败,et:"));
  }
}

// Field names are not case-sensitive: a "location" field moves the source as a "Location" does,
// so only the first block meets the redirect.
TEST_F(DownloadEngineTest, ALowerCaseLocationMovesTheSourceToo) {
  mdtest::MisbehavingServer server;
  const int64_t size = 2 * B + 5;
  const std::string target = "../ok/b%3Fseed%3D8%26size%3D" + std::to_string(size);
  const Result r =
      Run(Request(server.Url("/redirect/a?field=location&to=" + target), "lower.bin", size));
  ASSERT_TRUE(r.done);
  EXPECT_EQ(r.et, 0);
  EXPECT_EQ(mdtest::FirstMismatch(HostPath("lower.bin"), size, 8), -1);
  size_t redirected = 0;
  for (const auto& request : server.Requests()) {
    if (request.target.rfind("/redirect/", 0) == 0) ++redirected;
  }
  EXPECT_EQ(redirected, 1u);
}

// The headers of a redirect are not the final answer's: a 302 with a body (and so a
// Content-Length) leading to a chunked 206 must not be judged by the 302's length.
TEST_F(DownloadEngineTest, ARedirectsHeadersAreNotJudgedAsTheFinalAnswers) {
  mdtest::MisbehavingServer chunked;
  const int64_t size = B + 4321;
  const std::string target = chunked.Url("/chunked/x?seed=6&size=" + std::to_string(size));
  mdtest::NginxServer redirector;
  redirector.AddLocation({.match = "= /hop", .return_status = 302, .return_target = target});
  redirector.Start();
  const Result r = Run(Request(redirector.Url("/hop"), "chunked.bin", size));
  ASSERT_TRUE(r.done);
  EXPECT_EQ(r.et, 0);
  EXPECT_EQ(r.ec, 0);
  EXPECT_EQ(mdtest::FirstMismatch(HostPath("chunked.bin"), size, 6), -1);
  ASSERT_EQ(redirector.AccessLog().size(), 1u);
  EXPECT_GT(redirector.AccessLog()[0].body_bytes_sent, 0u);  // the 302 carried a body
  EXPECT_EQ(chunked.Requests().size(), 1u);  // both blocks as one run, answered at once
}

}  // namespace
}  // namespace dltest

namespace dltest {
namespace {

// A complete download whose data file cannot be renamed to the target is a failure carrying
// the system error, never a success: (1, 2) when the data file is gone, (1, 5) when the target
// cannot be replaced. In the second case everything stays, and the next attempt only renames.
TEST_F(DownloadEngineTest, AFailedFinalRenameReportsTheSystemError) {
  mdtest::NginxServer::Options options;
  options.limit_rate = "200k";  // the transfer is still writing when the data file goes
  mdtest::NginxServer server(options);
  const int64_t size = 600000;
  server.MakeFile("gone.bin", size, 11);
  server.MakeFile("locked.bin", size, 12);
  server.Start();

  {
    Result r;
    Add(Request(server.Url("/gone.bin"), "gone.bin", size), &r);
    ASSERT_TRUE(platform::RunUntilForTesting([&r] { return r.last_completed > 0; }, 20000));
    ASSERT_TRUE(fs::remove(HostPath("gone.bin.kxdt")));
    platform::RunUntilForTesting([&r] { return r.done; }, 30000);
    ASSERT_TRUE(r.done);
    EXPECT_EQ(r.et, 1);
    EXPECT_EQ(r.ec, 2);
    EXPECT_FALSE(fs::exists(HostPath("gone.bin")));
    EXPECT_FALSE(fs::exists(HostPath("gone.bin.kxdt.kxmt")));  // nothing left to resume
  }

  {
    // A non-empty directory under the target's name: the move is refused with an access error.
    fs::create_directories(HostPath("locked.bin") / "inside");
    const DownloadRequest request = Request(server.Url("/locked.bin"), "locked.bin", size);
    const Result r = Run(request);
    ASSERT_TRUE(r.done);
    EXPECT_EQ(r.et, 1);
    EXPECT_EQ(r.ec, 5);
    EXPECT_TRUE(fs::exists(HostPath("locked.bin.kxdt")));
    EXPECT_TRUE(fs::exists(HostPath("locked.bin.kxdt.kxmt")));

    fs::remove_all(HostPath("locked.bin"));
    const size_t requests = server.AccessLog().size();
    const Result again = Run(request);
    ASSERT_TRUE(again.done);
    EXPECT_EQ(again.et, 0);
    EXPECT_EQ(again.ec, 0);
    EXPECT_EQ(server.AccessLog().size(), requests);  // renamed without fetching anything
    EXPECT_EQ(mdtest::FirstMismatch(HostPath("locked.bin"), size, 12), -1);
    ExpectNoResumeFiles(HostPath("locked.bin"));
  }
}

// A data file removed between blocks is never recreated with holes: the task ends with
// (1, 2) and no metadata, and the next attempt downloads everything again.
TEST_F(DownloadEngineTest, ADataFileRemovedBetweenBlocksEndsTheTaskAndTheNextAttemptStartsAfresh) {
  mdtest::NginxServer::Options options;
  options.limit_rate = "1m";  // several blocks, the later ones starting after the removal
  mdtest::NginxServer server(options);
  const int64_t size = 5 * B;
  server.MakeFile("removed.bin", size, 21);
  server.Start();
  const DownloadRequest request = Request(server.Url("/removed.bin"), "removed.bin", size);

  Result r;
  Add(request, &r);
  ASSERT_TRUE(
      platform::RunUntilForTesting([&r] { return r.last_completed >= B || r.done; }, 30000));
  ASSERT_FALSE(r.done);
  ASSERT_TRUE(fs::remove(HostPath("removed.bin.kxdt")));
  platform::RunUntilForTesting([&r] { return r.done; }, 60000);
  ASSERT_TRUE(r.done);
  EXPECT_EQ(r.et, 1);
  EXPECT_EQ(r.ec, 2);
  EXPECT_FALSE(fs::exists(HostPath("removed.bin")));
  EXPECT_FALSE(fs::exists(HostPath("removed.bin.kxdt"))) << "no empty data file was made";
  EXPECT_FALSE(fs::exists(HostPath("removed.bin.kxdt.kxmt")));

  const Result again = Run(request);
  ASSERT_TRUE(again.done);
  EXPECT_EQ(again.et, 0);
  EXPECT_EQ(again.ec, 0);
  EXPECT_EQ(mdtest::FirstMismatch(HostPath("removed.bin"), size, 21), -1);
}

}  // namespace
}  // namespace dltest
