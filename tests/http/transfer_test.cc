// Real transfers through the engine and scheduler: nginx on loopback for the well-behaved
// cases, the scripted misbehaving peer for the rest.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <thread>

#include "http/curl_workshop.h"
#include "http/http_headers.h"
#include "http/http_mgr.h"
#include "platform/clock.h"
#include "platform/message_loop.h"
#include "platform/text.h"
#include "tests/http/http_fixture.h"
#include "tests/support/deterministic_content.h"
#include "tests/support/misbehaving_server.h"
#include "tests/support/nginx_server.h"
#include "tests/support/post_receiver.h"
#include "tests/support/wait_until.h"

namespace {

using httptest::HeaderQuirksPeer;
using httptest::HttpTest;
using httptest::RecordingRequest;

// Each case sets range_start and range_end, and nginx's access log shows the Range header it
// received. Start 0 with end 0 sends none. Start 100 with end 0 is open-ended: bytes=100-. Start
// 10 with end 20 is inclusive, so the body is 11 bytes. Start 30 with end 20 has its end before
// its start, so no range is sent and the whole 1000 bytes come back.
TEST_F(HttpTest, RangeFormsReachTheServerAndSelectTheBytes) {
  mdtest::NginxServer nginx;
  nginx.MakeFile("f.bin", 1000);
  nginx.Start();
  const std::string whole = mdtest::DeterministicBytes(0, 1000);
  const struct {
    uint64_t start, end;
    const char* header;  // as the server saw it
    std::string body;
  } cases[] = {
      {0, 0, "", whole},
      {100, 0, "bytes=100-", whole.substr(100)},
      {5, 5, "bytes=5-5", whole.substr(5, 1)},
      {10, 20, "bytes=10-20", whole.substr(10, 11)},
      {30, 20, "", whole},  // end before start: no range
  };
  for (const auto& c : cases) {
    RecordingRequest request(pair_.get(), nginx.Url("/f.bin"));
    request.mutable_options().range_start = c.start;
    request.mutable_options().range_end = c.end;
    RunToDone(request);
    EXPECT_EQ(request.result, ErrorPair{}) << c.start << "-" << c.end;
    EXPECT_EQ(request.body, c.body) << c.start << "-" << c.end;
    EXPECT_EQ(request.primary_ip, "127.0.0.1");
  }
  // nginx can write its access log after the client already has the response, so the test pumps
  // until every request appears before comparing.
  PumpUntil([&] { return nginx.AccessLog().size() == std::size(cases); }, 3000);
  const auto log = nginx.AccessLog();
  ASSERT_EQ(log.size(), std::size(cases));
  for (size_t i = 0; i < log.size(); ++i) EXPECT_EQ(log[i].range, cases[i].header) << i;
}

// Three requests run one after another on the same pair. The engine reports a single connect, and
// nginx logs the third request on the first request's connection as that connection's third
// request.
TEST_F(HttpTest, SequentialTransfersOfOneEngineShareOneConnection) {
  mdtest::NginxServer nginx;
  nginx.MakeFile("a", 5000);
  nginx.Start();
  for (int i = 0; i < 3; ++i) {
    RecordingRequest request(pair_.get(), nginx.Url("/a"));
    RunToDone(request);
    ASSERT_EQ(request.result, ErrorPair{});
  }
  EXPECT_EQ(pair_->engine()->connects_for_testing(), 1u);
  PumpUntil([&] { return nginx.AccessLog().size() == 3; }, 3000);
  const auto log = nginx.AccessLog();
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[2].connection, log[0].connection);
  EXPECT_EQ(log[2].connection_requests, 3u);
}

// Hop N redirects to hop N-1 and hop1 redirects to /target. So /hop2 gives 302, 302, 200, while
// /hop6 needs six redirects; it stops after six 302 blocks with too many redirects, meaning five
// redirects are followed at most.
TEST_F(HttpTest, RedirectChainReportsEveryHeaderBlockAndStopsAfterFiveHops) {
  mdtest::NginxServer nginx;
  nginx.MakeFile("target", 300);
  for (int i = 1; i <= 6; ++i) {
    nginx.AddLocation({.match = "= /hop" + std::to_string(i),
                       .return_status = 302,
                       .return_target = i == 1 ? "/target" : "/hop" + std::to_string(i - 1)});
  }
  nginx.Start();

  RecordingRequest two(pair_.get(), nginx.Url("/hop2"));
  RunToDone(two);
  EXPECT_EQ(two.statuses, (std::vector<int32_t>{302, 302, 200}));
  EXPECT_EQ(two.body, mdtest::DeterministicBytes(0, 300));
  EXPECT_EQ(two.result, ErrorPair{});
  EXPECT_TRUE(two.redirected());
  // Each block holds the fields of its own response only.
  ASSERT_EQ(two.header_objects.size(), 3u);
  // Field lookups ignore case, and each block holds only its own response's fields, so the final
  // 200 has no Location.
  EXPECT_THAT(HeaderText(two.header_objects[0], L"location"), ::testing::EndsWith(L"/hop1"));
  EXPECT_THAT(HeaderText(two.header_objects[1], L"location"), ::testing::EndsWith(L"/target"));
  EXPECT_EQ(FindHeader(two.header_objects[2], L"Location"), nullptr);
  EXPECT_EQ(HeaderText(two.header_objects[2], L"Content-Length"), L"300");

  RecordingRequest six(pair_.get(), nginx.Url("/hop6"));
  RunToDone(six);
  EXPECT_EQ(six.statuses.size(), 6u);
  EXPECT_EQ(six.result, (ErrorPair{kEtCurl, CURLE_TOO_MANY_REDIRECTS}));
}

TEST_F(HttpTest, PinnedAddressAppliesToTheFirstServerOnly) {
  mdtest::NginxServer first({.addresses = {"127.0.0.1"}});
  mdtest::NginxServer second({.addresses = {"127.0.0.2"}});
  second.MakeFile("moved", 64);
  second.Start();
  first.AddLocation(
      {.match = "= /old", .return_status = 302, .return_target = second.Url("/moved")});
  first.MakeFile("plain", 32);
  first.Start();

  // The URL names an address nobody listens on: only the pin can reach the first server.
  RecordingRequest redirected(pair_.get(),
                              "http://127.0.0.9:" + std::to_string(first.port()) + "/old");
  redirected.SetIp(L"", L"127.0.0.1", first.port());
  RunToDone(redirected);
  EXPECT_EQ(redirected.result, ErrorPair{});
  EXPECT_EQ(redirected.body, mdtest::DeterministicBytes(0, 64));
  EXPECT_EQ(redirected.statuses, (std::vector<int32_t>{302, 200}));
  EXPECT_TRUE(redirected.options().connect_to.empty());
  EXPECT_EQ(LogLinesWith(L"取消指定ip").size(), 1u);

  RecordingRequest plain(pair_.get(),
                         "http://127.0.0.9:" + std::to_string(first.port()) + "/plain");
  plain.SetIp(L"", L"127.0.0.1", first.port());
  RunToDone(plain);
  EXPECT_EQ(plain.result, ErrorPair{});
  EXPECT_EQ(plain.body, mdtest::DeterministicBytes(0, 32));
  EXPECT_EQ(plain.options().connect_to.size(), 1u);
}

// For both 404 forms, the engine ends with a write error, which the request's error record turns
// into HTTP 404. No body reaches the stream. Every header event carries 404 with a null header
// object, one per header line, and the error line is logged once per request, counted before and
// after.
TEST_F(HttpTest, ErrorResponseLogsOnceAndEndsWithItsStatus) {
  mdtest::MisbehavingServer peer;
  for (const char* path : {"/not-found/x", "/not-found-no-length/x"}) {
    RecordingRequest request(pair_.get(), peer.Url(path));
    const size_t erro_before = LogLinesWith(L"HTTP error code:0 httpcode:404").size();
    RunToDone(request);
    EXPECT_EQ(request.raw, (ErrorPair{kEtCurl, CURLE_WRITE_ERROR})) << path;
    EXPECT_EQ(request.result, (ErrorPair{kEtHttp, 404})) << path;
    EXPECT_TRUE(request.body.empty()) << path;
    ASSERT_GE(request.statuses.size(), 2u) << path;  // one per header line
    for (size_t i = 0; i < request.statuses.size(); ++i) {
      EXPECT_EQ(request.statuses[i], 404);
      EXPECT_TRUE(request.header_objects[i].isNull());
    }
    EXPECT_EQ(LogLinesWith(L"HTTP error code:0 httpcode:404").size(), erro_before + 1) << path;
  }
  // The start of each error body is logged once.
  EXPECT_EQ(LogLinesWith(L"CCurlHttp::OnRecieveBody HTTP error  httpcode:404 ").size(), 2u);
}

// The stream holds stale bytes and the request resumes from offset 100, but the server ignores the
// range and answers 200 with the whole file. The output is emptied first, so the body is exactly
// the 4000 fresh bytes, and one log line says so.
TEST_F(HttpTest, RangedRequestAnsweredInFullEmptiesTheOutputFirst) {
  mdtest::MisbehavingServer peer;
  RecordingRequest request(pair_.get(), peer.Url("/ignore-range/x?size=4000"));
  request.prefill = "stale bytes";
  request.resume = true;
  request.mutable_options().range_start = 100;
  RunToDone(request);
  EXPECT_EQ(request.result, ErrorPair{});
  EXPECT_EQ(request.body, mdtest::DeterministicBytes(0, 4000));
  EXPECT_EQ(LogLinesWith(L"httpcode==200 不支持断点续传，清空文件").size(), 1u);
}

// Each broken reply must end in exactly one Done carrying its libcurl error. An expected code of 0
// means any non-zero curl code is accepted.
TEST_F(HttpTest, BrokenResponsesEndWithTheirTransportError) {
  mdtest::MisbehavingServer peer;
  HeaderQuirksPeer quirks;
  const struct {
    std::string url;
    ErrorPair expected;
  } cases[] = {
      {peer.Url("/short-body/x?size=1000&cut=100"), {kEtCurl, CURLE_PARTIAL_FILE}},
      {peer.Url("/reset/x"), {kEtCurl, CURLE_RECV_ERROR}},
      {peer.Url("/reset-mid-body/x?size=1000&cut=100"), {kEtCurl, CURLE_RECV_ERROR}},
      {peer.Url("/close/x"), {kEtCurl, CURLE_GOT_NOTHING}},
      {quirks.Url("/cut_headers"), {kEtCurl, CURLE_PARTIAL_FILE}},
      {peer.Url("/garbage-status/x"), {kEtCurl, CURLE_UNSUPPORTED_PROTOCOL}},
      {peer.Url("/no-colon-header/x"), {kEtCurl, CURLE_WEIRD_SERVER_REPLY}},
      // libcurl's own header size limit; the code differs between libcurl versions.
      {peer.Url("/huge-header/x"), {kEtCurl, 0}},
  };
  for (const auto& c : cases) {
    RecordingRequest request(pair_.get(), c.url);
    RunToDone(request);
    if (c.expected.ec != 0) {
      EXPECT_EQ(request.result, c.expected) << c.url;
    } else {
      EXPECT_EQ(request.result.et, kEtCurl) << c.url;
      EXPECT_NE(request.result.ec, 0) << c.url;
    }
    EXPECT_EQ(request.done_count, 1) << c.url;
  }
}

// On /spaced, values come back without the whitespace around them, an empty value stays an empty
// string, and three fields are recorded. Header bytes that are not valid UTF-8 become U+FFFD,
// while the readable ASCII part survives.
TEST_F(HttpTest, HeaderValuesAreTrimmedAndDecodedWithReplacement) {
  HeaderQuirksPeer quirks;
  RecordingRequest spaced(pair_.get(), quirks.Url("/spaced"));
  RunToDone(spaced);
  EXPECT_EQ(spaced.result, ErrorPair{});
  EXPECT_EQ(spaced.body, "hello");
  ASSERT_EQ(spaced.header_objects.size(), 1u);
  const ProtoValue& headers = spaced.header_objects[0];
  EXPECT_EQ(headers[L"X-Fine"].string(), L"yes");
  EXPECT_EQ(headers[L"X-Empty"].string(), L"");
  EXPECT_EQ(headers.size(), 3u);  // the status line is no header

  mdtest::MisbehavingServer peer;
  RecordingRequest latin(pair_.get(), peer.Url("/non-utf8-header/x?size=10"));
  RunToDone(latin);
  EXPECT_EQ(latin.result, ErrorPair{});
  EXPECT_EQ(latin.body, mdtest::DeterministicBytes(0, 10));
  ASSERT_EQ(latin.header_objects.size(), 1u);
  const std::wstring value = latin.header_objects[0][L"X-Bytes"].string();
  EXPECT_NE(value.find(L'\uFFFD'), std::wstring::npos);
  EXPECT_NE(value.find(L"caf"), std::wstring::npos);
}

// The interim response's X-Early must not leak into the final 200 block. On /cased, one field sent
// under differently cased names becomes a single entry with the value b. An absent Content-Range
// reads as an empty string.
TEST_F(HttpTest, HeaderFieldsBelongToTheirOwnResponseAndIgnoreTheCaseOfNames) {
  HeaderQuirksPeer quirks;
  RecordingRequest interim(pair_.get(), quirks.Url("/interim"));
  RunToDone(interim);
  EXPECT_EQ(interim.result, ErrorPair{});
  EXPECT_EQ(interim.body, "hello");
  ASSERT_FALSE(interim.header_objects.empty());
  const ProtoValue& final_fields = interim.header_objects.back();
  EXPECT_EQ(interim.statuses.back(), 200);
  EXPECT_EQ(FindHeader(final_fields, L"X-Early"), nullptr);
  EXPECT_EQ(HeaderText(final_fields, L"content-length"), L"5");

  RecordingRequest cased(pair_.get(), quirks.Url("/cased"));
  RunToDone(cased);
  EXPECT_EQ(cased.result, ErrorPair{});
  ASSERT_EQ(cased.header_objects.size(), 1u);
  const ProtoValue& fields = cased.header_objects[0];
  EXPECT_EQ(fields.size(), 2u);  // one entry per field, whatever its spelling
  EXPECT_EQ(HeaderText(fields, L"X-TWICE"), L"b");
  EXPECT_EQ(HeaderText(fields, L"Content-Length"), L"5");
  EXPECT_EQ(HeaderText(fields, L"Content-Range"), L"");
}

// A 100 ms timer feeds rising ticks from 0 to the scheduler, so the 600 ms limit is checked on the
// even ticks. Each stall must end once with the inactive error, and 800 ms more of pumping gives a
// second time-out the chance to show. After the stop, last_activity is 0. The mid-body stall
// reports its 100-byte cut; the header stall reports 0.
TEST_F(HttpTest, StalledTransferTimesOutOnceThroughTheTimer) {
  mdtest::MisbehavingServer peer;
  for (const char* path : {"/stall-after-headers/x", "/stall-mid-body/x?size=1000&cut=100"}) {
    RecordingRequest request(pair_.get(), peer.Url(path));
    request.progress = true;
    request.mutable_options().inactivity_limit_ms = 600;
    request.Submit();
    uint32_t tick = 0;
    const uintptr_t timer = platform::SetTimer(nullptr, 0, 100, [&](uintptr_t) {
      HttpSchedulersOnTimer(tick++, pair_->scheduler(), nullptr);
    });
    ASSERT_TRUE(PumpUntil([&] { return request.done_count > 0; }, 5000)) << path;
    PumpUntil([] { return false; }, 800);  // a late second time-out would show up here
    platform::KillTimer(nullptr, timer);
    EXPECT_EQ(request.done_count, 1) << path;
    EXPECT_EQ(request.raw, (ErrorPair{kEtUser, kEcInactive})) << path;
    EXPECT_EQ(request.last_activity(), 0u);
    EXPECT_EQ(request.bytes_reported,
              std::string(path).find("mid") != std::string::npos ? 100u : 0u)
        << path;
    // The stopped transfer is taken out of the engine.
    EXPECT_TRUE(PumpUntil([&] { return request.last_transfer->easy() == nullptr; }, 2000));
  }
}

// At 10000 bytes per second, 4000 bytes take about 400 ms. The progress events must add up to the
// body, number more than 3, and come at most one per 10 ms plus 2, so about 42 over 400 ms.
TEST_F(HttpTest, ProgressEventsAreRateLimitedAndAddUpToTheBody) {
  mdtest::MisbehavingServer peer;
  RecordingRequest request(pair_.get(), peer.Url("/trickle/x?size=4000&rate=10000"));
  request.progress = true;
  const auto start = std::chrono::steady_clock::now();
  RunToDone(request);
  const auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                              std::chrono::steady_clock::now() - start)
                              .count();
  EXPECT_EQ(request.result, ErrorPair{});
  EXPECT_EQ(request.body, mdtest::DeterministicBytes(0, 4000));
  EXPECT_EQ(request.bytes_reported, 4000u);
  EXPECT_GT(request.byte_events, 3);
  EXPECT_LE(request.byte_events, elapsed_ms / 10 + 2);
}

TEST_F(HttpTest, PostSendsItsBodyHeaderLinesAndFormFields) {
  mdtest::PostReceiver receiver;
  receiver.SetResponse(200, "thanks");
  std::string big(300000, '\0');
  // Because 31 is odd, i * 31 runs through all 256 byte values in every block of 256, so the body
  // includes zero bytes.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 31);
  RecordingRequest post(pair_.get(), receiver.Url("/upload"));
  post.post_body = big;
  post.progress = true;
  // No space follows the colon, and the receiver sees the value as application/json;charset=utf-8.
  post.mutable_options().header_lines = {"Content-Type:application/json;charset=utf-8"};
  RunToDone(post);
  EXPECT_EQ(post.result, ErrorPair{});
  EXPECT_EQ(post.body, "thanks");
  EXPECT_GE(post.byte_events, 1);

  // This request has POST set and form fields but no post_body; the non-ASCII field checks that
  // UTF-8 survives the form encoding.
  RecordingRequest form(pair_.get(), receiver.Url("/form"));
  form.mutable_options().method = kHttpMethodPost;
  form.mutable_options().form_fields = {{"sign", "abc123"}, {"data", "中文"}};
  RunToDone(form);
  EXPECT_EQ(form.result, ErrorPair{});

  // The receiver is read only after both requests have ended, and it returns their headers under
  // lowercase names.
  const auto posts = receiver.WaitForPosts(2, 3000);
  ASSERT_EQ(posts.size(), 2u);
  EXPECT_EQ(posts[0].body, big);
  EXPECT_EQ(posts[0].headers.at("content-type"), "application/json;charset=utf-8");
  EXPECT_EQ(posts[0].headers.at("user-agent"), kHttpUserAgent);
  EXPECT_EQ(posts[1].fields.at("sign"), "abc123");
  EXPECT_EQ(posts[1].fields.at("data"), "中文");
}

// Counts the events of transfers that no request owns.
struct EventProbe : CurlListener {
  void OnTransferDone(CCurlBase*, int32_t) override { ++done; }
  void OnBytesReceived(CCurlBase*, uint32_t) override {}
  void OnBytesSent(CCurlBase*, uint32_t) override {}
  void OnHeaders(CCurlBase*, int32_t, const ProtoValue&) override { ++headers; }
  void OnTransferRemoved(CCurlBase*, int32_t) override { ++removed; }
  void OnTransferAdded(CCurlBase*, int32_t) override { ++added; }
  int done = 0, headers = 0, removed = 0, added = 0;
};

// Options for a plain GET, with the UTF-8 URL converted to the wide string the options hold.
TransferOptions GetOf(const std::string& url) {
  TransferOptions options;
  options.url = platform::Utf8ToWide(url);
  return options;
}

// The engine thread is not running yet, so the add stays queued. The transfer is deactivated, its
// streams are closed, and it is removed before the thread starts. The thread must then drop it
// with only a removed event: no added, no done, an empty access log, and a null easy().
TEST_F(HttpTest, TransferStoppedWhilePendingAddNeverReachesTheServer) {
  mdtest::NginxServer nginx;
  nginx.MakeFile("f", 10);
  nginx.Start();
  EventProbe probe;
  CCurlWorkshop engine;  // its thread starts only after the stop, so the add is still pending
  engine.Init();
  CRefPtr<CCurlHttp> transfer = engine.CreateTransfer(&probe);
  ASSERT_TRUE(transfer->Setup(GetOf(nginx.Url("/f"))));
  ASSERT_TRUE(engine.AddTransfer(transfer.get()));
  transfer->set_active(false);  // what a request's Stop does
  transfer->CloseStreams();
  ASSERT_TRUE(engine.RemoveTransfer(transfer.get()));
  ASSERT_TRUE(engine.StartThread());

  ASSERT_TRUE(PumpUntil([&] { return probe.removed == 1; }, 3000));
  PumpUntil([] { return false; }, 300);  // a late add or completion would show up here
  EXPECT_EQ(probe.added, 0);
  EXPECT_EQ(probe.done, 0);
  EXPECT_EQ(probe.removed, 1);
  EXPECT_EQ(transfer->easy(), nullptr);
  EXPECT_TRUE(nginx.AccessLog().empty());
  engine.StopThread(kInfinite);
  engine.UnInit();
}

// The engine finishes the transfer on its own thread and queues the events for the main loop,
// which is not pumped here, so probe has seen no done. After probe is deleted, IsAlive reports its
// listener gone, and later pumping must not deliver the queued events to it.
TEST_F(HttpTest, EventsQueuedForAListenerThatIsGoneAreDropped) {
  mdtest::NginxServer nginx;
  nginx.MakeFile("f", 100);
  nginx.Start();
  auto probe = std::make_unique<EventProbe>();
  CRefPtr<CCurlHttp> transfer = pair_->engine()->CreateTransfer(probe.get());
  ASSERT_TRUE(transfer->Setup(GetOf(nginx.Url("/f"))));
  ASSERT_TRUE(pair_->engine()->AddTransfer(transfer.get()));
  // Without pumping the main loop: the engine finishes the transfer and queues its events.
  ASSERT_TRUE(mdtest::WaitUntil([&] { return transfer->easy() == nullptr; }));
  EXPECT_EQ(probe->done, 0);
  probe.reset();
  EXPECT_FALSE(CurlListener::IsAlive(transfer->listener()));
  PumpUntil([] { return false; }, 200);  // the queued events must not reach the deleted probe
}

// The peer stalls after its headers, so the transfer is still inside the engine when the thread
// stops. It keeps its easy handle until UnInit cleans it up, and the engine refuses new adds after
// that.
TEST_F(HttpTest, UnInitCleansUpTransfersStillRunning) {
  mdtest::MisbehavingServer peer;
  EventProbe probe;
  CCurlWorkshop engine;
  engine.Init();
  ASSERT_TRUE(engine.StartThread());
  CRefPtr<CCurlHttp> transfer = engine.CreateTransfer(&probe);
  ASSERT_TRUE(transfer->Setup(GetOf(peer.Url("/stall-after-headers/x"))));
  ASSERT_TRUE(engine.AddTransfer(transfer.get()));
  ASSERT_TRUE(PumpUntil([&] { return probe.headers > 0; }, 3000));
  engine.StopThread(kInfinite);
  EXPECT_NE(transfer->easy(), nullptr);
  engine.UnInit();
  EXPECT_EQ(transfer->easy(), nullptr);
  EXPECT_FALSE(engine.AddTransfer(transfer.get()));
}

// A short ranged fetch warms the engine first. One second of sleep must cost under 20 ms of CPU,
// which shows the idle engine waits rather than polling. Then 48 << 20 bytes, 48 MiB, must arrive
// in under 10 s.
TEST_F(HttpTest, IdleEngineSleepsAndABusyOneNeverWaits) {
  mdtest::NginxServer nginx;
  const uint64_t size = 48ull << 20;
  nginx.MakeFile("big", size);
  nginx.Start();
  {
    RecordingRequest warm(pair_.get(), nginx.Url("/big"));
    warm.mutable_options().range_end = 10;
    RunToDone(warm);
  }
  // CPU time for the whole process, user plus system across all threads, in milliseconds: seconds
  // times 1000 plus microseconds divided by 1000.
  auto cpu_ms = [] {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
  };
  const double before = cpu_ms();
  // The idle time is what is measured.
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  EXPECT_LT(cpu_ms() - before, 20.0) << "an idle engine should not spin";

  RecordingRequest big(pair_.get(), nginx.Url("/big"));
  const auto start = std::chrono::steady_clock::now();
  RunToDone(big, 30000);
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_EQ(big.result, ErrorPair{});
  EXPECT_EQ(big.body.size(), size);
  EXPECT_LT(seconds, 10.0) << "48 MiB over loopback took " << seconds << " s";
}

}  // namespace
