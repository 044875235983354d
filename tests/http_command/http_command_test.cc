// HTTP commands on the real general engine and scheduler, driven by the application's 500 ms
// timer: how Get builds its lists, the retry and fallback order against a silent listener,
// refused ports, the misbehaving server and nginx, the fresh resolution against the test's
// dnsmasq, and completions that always arrive in a later dispatch.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "http/curl_workshop.h"
#include "http/http_command.h"
#include "http/http_mgr.h"
#include "http/http_pair.h"
#include "logger/file_logger.h"
#include "logger/log_reader.h"
#include "platform/clock.h"
#include "platform/message_loop.h"
#include "platform/text.h"
#include "tests/dns/test_deployment.h"
#include "tests/support/child_process.h"
#include "tests/support/deterministic_content.h"
#include "tests/support/dns_responder.h"
#include "tests/support/dnsmasq_server.h"
#include "tests/support/loopback_port.h"
#include "tests/support/misbehaving_server.h"
#include "tests/support/nginx_server.h"
#include "tests/support/post_receiver.h"
#include "tests/support/silent_listener.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"
#include "thread/main_thread_task.h"

namespace {

using platform::Utf8ToWide;

// Holds the arguments of the last OnComplete call and how many calls there were, so a test can
// check that exactly one completion arrived, what it carried and which thread ran it.
struct Completion {
  int calls = 0;
  void* user_data = nullptr;
  std::string body;
  ErrorPair result;
  bool on_main_thread = false;
};
// A global because OnComplete is a plain function with nowhere else to write; SetUp and the
// per-case loops reset it with {} before each command.
Completion g_completion;

// Each call overwrites the previous fields and bumps calls. A test expecting one completion
// therefore checks calls == 1 rather than relying on the fields. on_main_thread is taken at call
// time, which shows where the engine delivered the result.
void OnComplete(void* user_data, const std::string& body, ErrorPair result) {
  ++g_completion.calls;
  g_completion.user_data = user_data;
  g_completion.body = body;
  g_completion.result = result;
  g_completion.on_main_thread = platform::IsMainThread();
}

// Time runs five times faster: the 500 ms back-off and timer take 100 ms, the 20 s silence
// limit 4 s, one DNS time-out 300 ms. Connection time-outs are libcurl's own (1 s here).
constexpr double kTimeScale = 5;
constexpr uint32_t kTestConnectTimeoutS = 1;
// The same id is passed to SetTimer in SetUp and KillTimer in TearDown; it only has to match
// between the two.
constexpr uintptr_t kTimerId = 0x5353;

// nginx writes a request's access-log line after the response went out, so the client may see
// the response first: wait for the line.
std::vector<mdtest::AccessLogEntry> AccessLogOnceWritten(const mdtest::NginxServer& nginx) {
  // Waiting only for a non-empty log still lets callers catch extra requests, since they check the
  // size of the log read after the wait.
  mdtest::WaitUntil([&] { return !nginx.AccessLog().empty(); });
  return nginx.AccessLog();
}

// A command whose lists, counters and transfer a test may read and set, to check what Get
// built and to drive Done by hand.
class TestCommand : public CHttpCommand {
 public:
  using CHttpBase::set_attempts;
  using CHttpBase::SetTransfer;
  using CHttpCommand::m_addressList;
  using CHttpCommand::m_completion;
  using CHttpCommand::m_dnsThread;
  using CHttpCommand::m_dnsUrl;
  using CHttpCommand::m_ipList;
  using CHttpCommand::m_ipListMode;
  using CHttpCommand::m_postBody;
};

// Each test gets its own temporary directory and run.log, and LogCount reads that file back. Time
// scale, main-thread tasks, the general HTTP manager and the scheduler timer are set up here and
// torn down in reverse.
class HttpCommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_completion = {};
    dir_ = std::make_unique<mdtest::TempDir>("http_command");
    ASSERT_TRUE(FileLogger::GetInstance()->OpenHostPath((dir_->path() / "run.log").string()));
    // Set before the timer is registered, so the 500 ms timer below fires every 100 ms of real
    // time with a scale of 5.
    platform::SetTimeScaleForTesting(kTimeScale);
    // Main-thread tasks are initialised before the HTTP manager, so completions posted to the main
    // thread have a queue to land in.
    InitMainThreadTasks();
    ASSERT_TRUE(InitGeneralHttp());
    tick_ = 0;
    // This timer is the only caller of HttpSchedulersOnTimer in the test. The scheduler advances
    // only while the message loop dispatches it, for example inside RunUntilForTesting. tick_
    // increases by one per firing.
    platform::SetTimer(nullptr, kTimerId, 500, [this](uintptr_t) {
      HttpSchedulersOnTimer(tick_++, nullptr, GeneralHttpMgr());
    });
  }
  // The timer is killed first, so no tick reaches the manager while it is being uninitialised. The
  // command is destroyed before UninitGeneralHttp because it may still hold a transfer. The time
  // scale is restored last.
  void TearDown() override {
    platform::KillTimer(nullptr, kTimerId);
    command_.reset();
    UninitGeneralHttp();
    ShutdownMainThreadTasks();
    FileLogger::GetInstance()->Close();
    platform::SetTimeScaleForTesting(1);
  }

  // Replacing command_ destroys the previous command, so a reference returned by an earlier call
  // must not be used afterwards. Every command gets the one-second connect timeout.
  TestCommand& NewCommand() {
    command_ = std::make_unique<TestCommand>();
    command_->mutable_options().connect_timeout_s = kTestConnectTimeoutS;
    return *command_;
  }
  // Runs the message loop until OnComplete has been called at least once. It returns false if
  // max_ms pass first; the default is 30000.
  bool WaitForCompletion(uint32_t max_ms = 30000) {
    return platform::RunUntilForTesting([] { return g_completion.calls > 0; }, max_ms);
  }
  // Reads all of run.log on every call, so counts are cumulative over the whole test.
  // OutcomesOfASingleNumericUrl subtracts a before-count for this reason.
  std::vector<std::wstring> LogLines(std::wstring_view text) {
    const std::string bytes = mdtest::ReadFileBytes(dir_->path() / "run.log");
    LogReader reader(bytes);
    std::vector<std::wstring> lines;
    std::wstring line;
    while (reader.Next(&line))
      if (line.find(text) != std::wstring::npos) lines.push_back(line);
    return lines;
  }
  int LogCount(std::wstring_view text) { return static_cast<int>(LogLines(text).size()); }
  // A loopback URL on which nothing listens: every attempt is refused.
  static std::string RefusedUrl(const std::string& address, const std::string& path) {
    return "http://" + address + ":" + std::to_string(mdtest::PickFreePort({address})) + path;
  }

  std::unique_ptr<mdtest::TempDir> dir_;
  std::unique_ptr<TestCommand> command_;
  // Passed to HttpSchedulersOnTimer as the tick number and increased after each call; SetUp resets
  // it to 0.
  uint32_t tick_ = 0;
};

TEST_F(HttpCommandTest, GetBuildsTheAddressListAndTheIpList) {
  // Every front entry here is a numeric loopback address, so whatever starts stays on loopback.
  const std::wstring main = L"http://127.0.0.1:1/a";
  struct Case {
    const char* what;
    std::wstring url, backups, addresses;
    std::vector<std::wstring> list;
    bool dns_url_kept;
  } cases[] = {
      {"duplicate and short backups dropped",
       main,
       main + L";;ab;http://127.0.0.2:1/b",
       L"",
       {main, L"http://127.0.0.2:1/b"},
       false},
      {"https backups first, each group in order",
       main,
       L"http://127.0.0.3:1/c;https://127.0.0.4:1/d",
       L"",
       {L"https://127.0.0.4:1/d", main, L"http://127.0.0.3:1/c"},
       false},
      {"only separators", main, L";;;", L"", {main}, false},
      {"no url: pieces kept as they are",
       L"",
       L"http://127.0.0.2:1/b;;x",
       L"",
       {L"http://127.0.0.2:1/b", L"", L"x"},
       false},
      {"named host may be resolved again",
       L"http://localhost:1/a",
       L"",
       L"127.0.0.5",
       {L"http://localhost:1/a"},
       true},
      // libcurl refuses a URL without a host before it opens any connection.
      {"no host: nothing to resolve", L"http:///a", L"", L"", {L"http:///a"}, false},
  };
  // A fresh command per case, because a busy command refuses a second Get; Stop ends each request
  // before the next case.
  for (const Case& c : cases) {
    TestCommand& command = NewCommand();
    ASSERT_TRUE(command.Get(c.url, c.backups, c.addresses, OnComplete, nullptr)) << c.what;
    EXPECT_EQ(std::vector<std::wstring>(command.m_addressList.begin(), command.m_addressList.end()),
              c.list)
        << c.what;
    EXPECT_EQ(command.m_dnsUrl, c.dns_url_kept ? c.list.front() : L"") << c.what;
    command.Stop();
  }

  TestCommand& command = NewCommand();
  // With no URL and no backups, Get fails. With "ab", a two-character string like the one dropped
  // as too short in the first case, it fails too. Neither call leaves the command busy.
  EXPECT_FALSE(command.Get(L"", L"", L"", OnComplete, nullptr));
  EXPECT_FALSE(command.Get(L"ab", L"", L"", OnComplete, nullptr));
  EXPECT_FALSE(command.IsBusy());
}

// Four addresses are given and three are taken. The set size of 3 shows there are no duplicates,
// and std::includes shows each one came from the four. The choice is random, so which three is not
// checked.
TEST_F(HttpCommandTest, AnAddressListContributesThreeDistinctEntriesAtRandom) {
  const std::set<std::wstring> four = {L"127.0.0.11", L"127.0.0.12", L"127.0.0.13", L"127.0.0.14"};
  TestCommand& command = NewCommand();
  ASSERT_TRUE(command.Get(L"http://127.0.0.1:1/a", L"",
                          L"127.0.0.11;127.0.0.12;127.0.0.13;127.0.0.14", OnComplete, nullptr));
  const std::set<std::wstring> taken(command.m_ipList.begin(), command.m_ipList.end());
  EXPECT_EQ(command.m_ipList.size(), 3u);
  EXPECT_EQ(taken.size(), 3u);
  EXPECT_TRUE(std::includes(four.begin(), four.end(), taken.begin(), taken.end()));
  // A second Get or Post while the first runs is refused and leaves the running request as it
  // was.
  const auto ips = command.m_ipList;
  // Copies taken before the refused Get and Post, to compare after them.
  const auto urls = command.m_addressList;
  EXPECT_FALSE(command.Get(L"http://127.0.0.1:1/b", L"http://127.0.0.2:1/c", L"127.0.0.15",
                           OnComplete, nullptr));
  EXPECT_FALSE(command.Post("other body", L"http://127.0.0.1:1/b", OnComplete));
  EXPECT_EQ(command.m_ipList, ips);
  EXPECT_EQ(command.m_addressList, urls);
  // The empty body and the GET method show that the refused Post changed nothing in the running
  // request.
  EXPECT_EQ(command.m_postBody, "");
  EXPECT_EQ(command.options().method, kHttpMethodGet);
  command.Stop();
}

TEST_F(HttpCommandTest, SilentServerOnANumericHostGetsThreeAttemptsThenTimesOut) {
  mdtest::SilentListener silent("127.0.0.1");
  TestCommand& command = NewCommand();
  int user = 0;
  // &user checks that the user data pointer comes back unchanged in the completion.
  ASSERT_TRUE(command.Get(Utf8ToWide(silent.Url("/x")), L"", L"", OnComplete, &user));
  ASSERT_TRUE(WaitForCompletion());
  EXPECT_EQ(g_completion.result, (ErrorPair{kEtCurl, 28}));
  EXPECT_EQ(g_completion.body, "");
  EXPECT_EQ(g_completion.user_data, &user);
  EXPECT_TRUE(g_completion.on_main_thread);
  // Two same-address retries and one final failure mean three attempts in total, as in the
  // fallback table for a single numeric URL.
  EXPECT_EQ(LogCount(L"CHttpCommand::Done() 重试...."), 2);
  EXPECT_EQ(LogCount(L"CHttpCommand::Done() 最终失败.... type:5 code:28"), 1);
  EXPECT_EQ(LogCount(L"开始重试DNS解析"), 0);  // a numeric host is never resolved again
  EXPECT_FALSE(command.IsBusy());
  // The address list is emptied once the request ends.
  EXPECT_TRUE(command.m_addressList.empty());
}

TEST_F(HttpCommandTest, OutcomesOfASingleNumericUrl) {
  mdtest::NginxServer nginx;
  nginx.WriteFile("ok.txt", "configuration text");
  nginx.Start();
  mdtest::MisbehavingServer misbehaving("127.0.0.1");
  // retries is 0 for HTTP errors because they are never retried. It is 2 when a transport failure
  // uses all three attempts, and 1 when the second attempt succeeds, as in the reset-once case
  // with its 64 deterministic bytes from seed 3.
  struct Case {
    const char* what;
    std::string url;
    ErrorPair result;
    std::string body;
    int retries;  // same-address retries logged
  } cases[] = {
      {"success", nginx.Url("/ok.txt"), {0, 0}, "configuration text", 0},
      {"not found is not retried", nginx.Url("/missing"), {kEtHttp, 404}, "", 0},
      {"server error is not retried",
       misbehaving.Url("/status/x?status=503"),
       {kEtHttp, 503},
       "",
       0},
      {"reset connection is retried", misbehaving.Url("/reset/x"), {kEtCurl, 56}, "", 2},
      {"reset once, then served on the retry",
       misbehaving.Url("/reset/y?times=1&size=64&seed=3"),
       {0, 0},
       mdtest::DeterministicBytes(0, 64, 3),
       1},
      {"refused port is retried", RefusedUrl("127.0.0.1", "/x"), {kEtCurl, 7}, "", 2},
  };
  // Completion state is reset and the retry count is taken before each case, because both the
  // global and run.log carry over from earlier cases.
  for (const Case& c : cases) {
    g_completion = {};
    const int retries_before = LogCount(L"CHttpCommand::Done() 重试....");
    TestCommand& command = NewCommand();
    ASSERT_TRUE(command.Get(Utf8ToWide(c.url), L"", L"", OnComplete, nullptr)) << c.what;
    ASSERT_TRUE(WaitForCompletion()) << c.what;
    EXPECT_EQ(g_completion.calls, 1) << c.what;
    EXPECT_EQ(g_completion.result, c.result) << c.what;
    EXPECT_EQ(g_completion.body, c.body) << c.what;
    EXPECT_EQ(LogCount(L"CHttpCommand::Done() 重试....") - retries_before, c.retries) << c.what;
  }
}

// The backup string repeats the first URL; Get drops the duplicate, which leaves two entries. With
// a backup present, the silent URL gets two attempts (one retry, code 28) and then the backup is
// tried. The backup returns 400 unless the header line still rides along, so "fine" proves the
// header reached it.
TEST_F(HttpCommandTest, FailingUrlMovesToTheBackupAfterTwoAttemptsAndKeepsTheHeaderLines) {
  mdtest::SilentListener silent("127.0.0.1");
  mdtest::NginxServer nginx;
  // Answers only requests that carry the caller's header line.
  nginx.AddLocation({.match = "= /needs-header",
                     .extra = "if ($http_x_caller = \"\") { return 400; } return 200 \"fine\";"});
  nginx.Start();
  const std::wstring first = Utf8ToWide(silent.Url("/x"));
  const std::wstring backup = Utf8ToWide(nginx.Url("/needs-header"));
  TestCommand& command = NewCommand();
  command.mutable_options().header_lines.push_back("X-Caller:installer");
  ASSERT_TRUE(command.Get(first, first + L";" + backup, L"", OnComplete, nullptr));
  EXPECT_EQ(command.m_addressList.size(), 2u);
  ASSERT_TRUE(WaitForCompletion());
  EXPECT_EQ(g_completion.result, (ErrorPair{0, 0}));
  EXPECT_EQ(g_completion.body, "fine");
  EXPECT_EQ(LogCount(L"CHttpCommand::Done() 重试.... type:5 code:28"), 1);
  EXPECT_EQ(LogCount(L"尝试使用备用地址"), 1);
  // One access-log line shows the backup was served on its first request.
  EXPECT_EQ(AccessLogOnceWritten(nginx).size(), 1u);
}

TEST_F(HttpCommandTest, AddressListIsTriedPinnedAfterTheUrlFails) {
  // The URL names localhost (libcurl resolves it without asking any server) on a port where
  // nothing listens; the address list then pins 127.0.0.3, where nginx answers.
  const uint16_t port = mdtest::PickFreePort({"127.0.0.1", "127.0.0.3"});
  mdtest::NginxServer nginx({.addresses = {"127.0.0.3"}, .port = port});
  nginx.WriteFile("ok.txt", "pinned");
  nginx.Start();
  TestCommand& command = NewCommand();
  const std::wstring url = L"http://localhost:" + std::to_wstring(port) + L"/ok.txt";
  // The pinned address succeeds, so the request ends without ever asking for a fresh resolution.
  ASSERT_TRUE(command.Get(url, L"", L"127.0.0.3", OnComplete, nullptr));
  ASSERT_TRUE(WaitForCompletion());
  EXPECT_EQ(g_completion.result, (ErrorPair{0, 0}));
  EXPECT_EQ(g_completion.body, "pinned");
  EXPECT_EQ(LogCount(L"重试ip列表"), 1);
  EXPECT_EQ(LogCount(L"CHttpCommand setip"), 1);
  EXPECT_EQ(LogCount(L"开始重试DNS解析"), 0);
}

TEST_F(HttpCommandTest, FreshResolutionGoesToTheConfiguredResolverAndTriesEachAnswer) {
  const uint16_t port = mdtest::PickFreePort({"127.0.0.1", "127.0.0.2", "127.0.0.3"});
  mdtest::NginxServer nginx({.addresses = {"127.0.0.3"}, .port = port});
  nginx.WriteFile("ok.txt", "resolved");
  nginx.Start();
  mdtest::DnsmasqServer dnsmasq(
      {.address = "127.0.0.1",
       .a_records = {{"localhost", "127.0.0.2"}, {"localhost", "127.0.0.3"}}});
  // The deployment points public resolution at the local resolver's own port for as long as deploy
  // lives.
  dnstest::TestDeployment deploy("{\"public_resolvers\": [\"127.0.0.1\"], \"dns_port\": " +
                                 std::to_string(dnsmasq.port()) + "}");
  TestCommand& command = NewCommand();
  const std::wstring url = L"http://localhost:" + std::to_wstring(port) + L"/ok.txt";
  ASSERT_TRUE(command.Get(url, L"", L"", OnComplete, nullptr));
  ASSERT_TRUE(WaitForCompletion());
  EXPECT_EQ(g_completion.result, (ErrorPair{0, 0}));
  EXPECT_EQ(g_completion.body, "resolved");
  EXPECT_EQ(dnsmasq.CountQueries("localhost"), 1);
  EXPECT_EQ(LogCount(L"开始重试DNS解析"), 1);
  EXPECT_EQ(LogCount(L"cmd_dns_result_callback 解析成功"), 1);
  EXPECT_EQ(LogCount(L"重试DNS解析到的ip列表"), 1);
  const auto log = AccessLogOnceWritten(nginx);
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].uri, "/ok.txt");
}

TEST_F(HttpCommandTest, EachResolvedAddressIsPinnedTwiceInAnswerOrder) {
  const uint16_t port = mdtest::PickFreePort({"127.0.0.1", "127.0.0.2", "127.0.0.3"});
  mdtest::DnsResponder responder("127.0.0.1");
  responder.SetAddresses("localhost", {"127.0.0.3", "127.0.0.2"});
  dnstest::TestDeployment deploy("{\"public_resolvers\": [\"127.0.0.1\"], \"dns_port\": " +
                                 std::to_string(responder.port()) + "}");
  TestCommand& command = NewCommand();
  ASSERT_TRUE(command.Get(L"http://localhost:" + std::to_wstring(port) + L"/x", L"", L"",
                          OnComplete, nullptr));
  ASSERT_TRUE(WaitForCompletion());
  EXPECT_EQ(g_completion.result, (ErrorPair{kEtCurl, 7}));
  const std::vector<std::wstring> pins = LogLines(L"CHttpCommand setip");
  ASSERT_EQ(pins.size(), 4u);
  for (size_t i = 0; i < pins.size(); ++i)
    EXPECT_NE(pins[i].find(i < 2 ? L" 127.0.0.3" : L" 127.0.0.2"), std::wstring::npos) << i;
  EXPECT_EQ(LogCount(L"CHttpCommand::Done() 重试...."), 2 + 2);  // the URL twice, each address once
  EXPECT_EQ(LogCount(L"重试ip列表"), 1);  // from the first resolved address to the second
  EXPECT_EQ(responder.CountQueries("localhost"), 1);
}

// When the resolution fails, the request ends with the last transport error, 7, not a resolution
// error. RunPendingForTesting then gives a second completion the chance to appear, and the count
// must stay at 1.
TEST_F(HttpCommandTest, FailedFreshResolutionEndsTheRequestOnce) {
  mdtest::DnsmasqServer dnsmasq({.address = "127.0.0.1", .nxdomain_domains = {"localhost"}});
  dnstest::TestDeployment deploy("{\"public_resolvers\": [\"127.0.0.1\"], \"dns_port\": " +
                                 std::to_string(dnsmasq.port()) + "}");
  const uint16_t port = mdtest::PickFreePort({"127.0.0.1"});
  TestCommand& command = NewCommand();
  ASSERT_TRUE(command.Get(L"http://localhost:" + std::to_wstring(port) + L"/x", L"", L"",
                          OnComplete, nullptr));
  ASSERT_TRUE(WaitForCompletion());
  EXPECT_EQ(g_completion.result, (ErrorPair{kEtCurl, 7}));
  EXPECT_EQ(g_completion.body, "");
  EXPECT_EQ(LogCount(L"cmd_dns_result_callback 失败 code:-1"), 1);
  EXPECT_EQ(LogCount(L"解析DNS失败"), 1);
  platform::RunPendingForTesting(500);  // nothing further may arrive
  EXPECT_EQ(g_completion.calls, 1);
}

TEST_F(HttpCommandTest, HostTooShortToLookUpEndsTheRequestInsteadOfWaiting) {
  // A last failure on "http://ab/x" would ask for a fresh resolution that can never start.
  // Driven by hand: a real transfer would ask the system's resolver for "ab".
  TestCommand& command = NewCommand();
  // State is set by hand to the last of three attempts on a named host, the case where the
  // fallback would choose a fresh resolution. The transfer gives Done something to finish.
  command.m_addressList = {L"http://ab/x"};
  command.m_dnsUrl = L"http://ab/x";
  command.m_completion = OnComplete;
  command.set_attempts(3);
  command.SetTransfer(GeneralHttpEngine()->CreateTransfer(GeneralHttpMgr()));
  // calls stays 0 right after Done, so the completion is not run inside Done; it arrives in a
  // later dispatch. The null m_dnsThread shows no resolution was started.
  command.Done({kEtCurl, 7});
  EXPECT_EQ(g_completion.calls, 0);
  ASSERT_TRUE(WaitForCompletion(2000));
  EXPECT_EQ(g_completion.result, (ErrorPair{kEtCurl, 7}));
  EXPECT_FALSE(command.IsBusy());
  EXPECT_EQ(command.m_dnsThread, nullptr);
}

TEST_F(HttpCommandTest, ResolvedAddressesMustBeLongerThanSevenCharacters) {
  TestCommand& command = NewCommand();
  ASSERT_TRUE(command.Get(L"http://localhost:1/x", L"", L"", OnComplete, nullptr));
  // Straight to the resolution result; the retry is registered delayed, so nothing starts before
  // the list is checked and the command stopped.
  command.OnDNSResult(L"localhost", L"1.2.3.4;127.0.0.3;;127.0.0.4");
  EXPECT_EQ(std::vector<std::wstring>(command.m_ipList.begin(), command.m_ipList.end()),
            (std::vector<std::wstring>{L"127.0.0.3", L"127.0.0.4"}));
  EXPECT_TRUE(command.m_ipListMode);
  command.Stop();
}

TEST_F(HttpCommandTest, LateResolutionResultIsDroppedAndCompletionsNeverRunInsideTheCall) {
  TestCommand& command = NewCommand();
  // No request is registered for this command, so the result is logged as stale and nothing is
  // stored.
  cmd_dns_result_callback(0, static_cast<CHttpBase*>(&command), "localhost", "127.0.0.3");
  EXPECT_EQ(LogCount(L"DNS回调失效 找不到相关任务"), 1);
  EXPECT_TRUE(command.m_ipList.empty());

  // A result for a command whose URL has a numeric host ends it with its recorded error, in a
  // later dispatch.
  ASSERT_TRUE(command.Get(L"http://127.0.0.1:1/x", L"", L"", OnComplete, nullptr));
  // The recorded error set here is the one the completion must carry once the result is rejected
  // for a numeric host.
  command.SetErrorCode(kEtCurl, 7);
  command.OnDNSResult(L"localhost", L"127.0.0.3");
  EXPECT_EQ(g_completion.calls, 0);
  EXPECT_EQ(LogCount(L"状态不对，忽略 type:5 code:7"), 1);
  ASSERT_TRUE(WaitForCompletion(2000));
  EXPECT_EQ(g_completion.result, (ErrorPair{kEtCurl, 7}));
}

TEST_F(HttpCommandTest, PostSendsTheBodyByteForByteWithTheCallersHeader) {
  mdtest::PostReceiver receiver("127.0.0.1");
  TestCommand& command = NewCommand();
  // The literal is 16 bytes and the length 14 keeps the JSON text with its three-byte UTF-8
  // character, a NUL and the letters "ta". Comparing the received body shows that bytes past the
  // NUL were sent.
  const std::string body = std::string("{\"k\":\"\xE4\xB8\xAD\"}\0tail", 14);
  command.mutable_options().header_lines.push_back("Content-Type:application/json;charset=utf-8");
  ASSERT_TRUE(command.Post(body, Utf8ToWide(receiver.Url("/collect")), OnComplete));
  ASSERT_TRUE(WaitForCompletion());
  EXPECT_EQ(g_completion.result, (ErrorPair{0, 0}));
  // Post takes no user data, so the completion sees nullptr.
  EXPECT_EQ(g_completion.user_data, nullptr);
  const auto posts = receiver.Posts();
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body, body);
  // The receiver's header map is looked up by the lower-case name.
  EXPECT_EQ(posts[0].headers.at("content-type"), "application/json;charset=utf-8");
}

}  // namespace
