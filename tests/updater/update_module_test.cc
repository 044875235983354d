/*
 * Tests CUpdateModule end to end against a ConfigServer on loopback. SetUp builds a temporary
 * world with C:\app and C:\dl, installs the module-file-name and installer-stopper hooks, resets
 * the class counter, and starts the main-thread tasks, HTTP, downloads and a 500 ms timer that
 * drives the HTTP schedulers. Each test deploys a server, creates the module's message window,
 * calls FetchConfig and runs the loop until RecordingListener has the callback it waits for.
 * TearDown cancels every queued download and undoes the setup in reverse.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "Updater/game_event_listener.h"
#include "Updater/update_module.h"
#include "download/download_module.h"
#include "download/download_task.h"
#include "download/download_task_queue.h"
#include "http/http_mgr.h"
#include "http/http_pair.h"
#include "http/network_table.h"
#include "platform/clock.h"
#include "platform/message_loop.h"
#include "platform/text.h"
#include "platform/world.h"
#include "tests/support/deterministic_content.h"
#include "tests/support/loopback_port.h"
#include "tests/support/temp_world.h"
#include "tests/updater/config_server.h"
#include "thread/main_thread_task.h"
#include "util/deployment.h"

namespace updatertest {
namespace {

// Package sizes are built from this. For example, 3 * kBlock + 123 = 3932283 bytes.
constexpr int64_t kBlock = 1310720;
// In the temporary world this is drive_c/dl, which SetUp creates and HostPath("dl/...") reads.
constexpr const wchar_t* kDownloadDir = L"C:\\dl";

// What the module told the window, in order.
class RecordingListener : public IGameEventListener {
 public:
  // An error pair (et, ec) with the version and MD5 handed over alongside it.
  struct Config {
    int32_t et, ec;
    std::wstring version, md5;
  };
  struct Finished {
    int32_t et, ec;
    std::wstring message;
  };
  void OnConfigReady(ErrorPair result, const std::wstring& version,
                     const std::wstring& md5) override {
    configs.push_back({result.et, result.ec, version, md5});
    events.push_back("config");
  }
  // Keeps only the latest total and completed counts, and it fails the test if `reserved` is ever
  // non-zero.
  void OnDownloadProgress(int64_t total, int64_t completed, int32_t speed,
                          int32_t reserved) override {
    ++progress_calls;
    last_total = total;
    last_completed = completed;
    EXPECT_EQ(reserved, 0);
    events.push_back("progress");
  }
  void OnDownloadFinished(ErrorPair result, const std::wstring& message) override {
    finished.push_back({result.et, result.ec, message});
    events.push_back("finished");
  }

  std::vector<Config> configs;
  std::vector<Finished> finished;
  int progress_calls = 0;
  int64_t last_total = 0, last_completed = 0;
  // One tag per callback, in arrival order, so tests can check what came first and what came last.
  std::vector<std::string> events;
};

std::vector<std::wstring> g_stopped;
// Installed as the installer stopper in SetUp. It records each name it is asked for and returns 0.
int RecordStop(std::wstring_view name) {
  g_stopped.emplace_back(name);
  return 0;
}

class UpdateModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(world_.root() / "drive_c" / "app");
    platform::SetModuleFileNameForTesting(L"C:\\app\\mini_downloader.exe");
    CUpdateModule::SetInstallerStopperForTesting(&RecordStop);
    // Reset so that the first module in a test gets suffix 1 in its window class name.
    CUpdateModule::ResetClassCounterForTesting();
    g_stopped.clear();
    // The window creates the download directory before it fetches the configuration.
    std::filesystem::create_directories(world_.root() / "drive_c" / "dl");
    InitMainThreadTasks();
    ASSERT_TRUE(InitGeneralHttp());
    ASSERT_TRUE(InitDownloadModule());
    // Every 500 ms the HTTP schedulers get an increasing tick. Requests in these tests make
    // progress only while RunUntil or RunPendingForTesting turns the loop.
    timer_ = platform::SetTimer(nullptr, 0, 500, [this](uintptr_t) {
      HttpSchedulersOnTimer(tick_++, DownloadHttpMgr(), GeneralHttpMgr());
    });
  }
  void TearDown() override {
    CDownloadTaskQueue* queue = CDownloadTaskQueue::GetInstance();
    // Each pass cancels the front task, and the loop ends only once cancelling has emptied the
    // queue.
    while (!queue->tasks().empty()) {
      CDownloadTask* task = queue->tasks().front().get();
      CancelDownloadFile(task->url(), task->FullName());
    }
    queue->ClearForTesting();
    // Killed before the modules are uninitialised, so no scheduler tick runs against torn-down
    // managers.
    platform::KillTimer(nullptr, timer_);
    UninitDownloadModule();
    UninitGeneralHttp();
    ShutdownMainThreadTasks();
    // A test that deployed its configuration server leaves the built-in table behind it.
    unsetenv(util::kDeployFileEnv);
    unsetenv("MINI_DOWNLOADER_CA_BUNDLE");
    util::ReloadDeploymentForTesting();
    CNetworkTable::GetInstance()->ResetForTesting();
    platform::SetTimeScaleForTesting(1.0);
    CUpdateModule::SetInstallerStopperForTesting(nullptr);
    platform::SetModuleFileNameForTesting(L"");
  }

  std::filesystem::path HostPath(const std::string& relative) const {
    return world_.root() / "drive_c" / relative;
  }
  // A port on the first address where nothing listens.
  static uint16_t ClosedPort() { return mdtest::PickFreePort({"127.0.0.1"}); }

  // Allows 60 s of loop time by default. The caller asserts on the result so a timeout fails the
  // test.
  bool RunUntil(const std::function<bool()>& condition, uint32_t ms = 60000) {
    return platform::RunUntilForTesting(condition, ms);
  }

  mdtest::TempWorld world_;
  uintptr_t timer_ = 0;
  uint32_t tick_ = 0;
};

TEST_F(UpdateModuleTest, ConfigurationUrlsFollowTheChannelUnlessTheLocalFileOverrides) {
  const std::wstring base_https = L"https://127.0.0.1:18443";
  // With no deployment file set, channel 0 gets the HTTPS URL and then a plain HTTP one, while
  // channels 1 and 2 get a single HTTPS URL each.
  const std::vector<std::vector<std::wstring>> expected = {
      {base_https + L"/kxminiinstall.txt", L"http://127.0.0.1:18080/kxminiinstall.txt"},
      {base_https + L"/test/kxinstall_public.txt"},
      {base_https + L"/test/kxinstall_public_test.txt"},
  };
  RecordingListener listener;
  for (int32_t channel = 0; channel < 3; ++channel) {
    EXPECT_EQ(CUpdateModule(kDownloadDir, channel, &listener, 0).config_urls(), expected[channel]);
  }

  const std::filesystem::path ini = HostPath("app/qvminiinstall.ini");
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // module reads it.
  std::ofstream(ini) << "[Debug]\r\nUpdateURL=\r\n";
  EXPECT_EQ(CUpdateModule(kDownloadDir, 0, &listener, 0).config_urls(), expected[0])
      << "an empty override is no override";
  // A non-empty UpdateURL replaces the whole list on every channel.
  std::ofstream(ini) << "[Debug]\r\nUpdateURL=https://127.0.0.1:9/own.txt\r\n";
  for (int32_t channel = 0; channel < 3; ++channel) {
    EXPECT_EQ(CUpdateModule(kDownloadDir, channel, &listener, 0).config_urls(),
              std::vector<std::wstring>{L"https://127.0.0.1:9/own.txt"});
  }
  // The request body does not depend on channel or URL source and ends with a newline.
  EXPECT_EQ(CUpdateModule(kDownloadDir, 0, &listener, 0).request_body(),
            "{\"game\":\"QV_mini_downloader\",\"type\":2}\n");
}

TEST_F(UpdateModuleTest, MessageWindowsAreNamedWithACounter) {
  RecordingListener listener;
  CUpdateModule first(kDownloadDir, 0, &listener, 0);
  CUpdateModule second(kDownloadDir, 0, &listener, 0);
  // 0 means the window was created.
  ASSERT_EQ(first.CreateMessageWindow(), 0u);
  ASSERT_EQ(second.CreateMessageWindow(), 0u);
  // The suffix counts modules within the process: 1 and 2 here because SetUp reset the counter.
  EXPECT_EQ(first.class_name(), L"_UPDATE_MODULE_HELPER_WINDOW_KELMO1");
  EXPECT_EQ(second.class_name(), L"_UPDATE_MODULE_HELPER_WINDOW_KELMO2");
  const platform::WindowHandle window = first.window();
  EXPECT_TRUE(platform::IsWindow(window));
  // Stop destroys the window and clears the handle.
  first.Stop();
  EXPECT_FALSE(platform::IsWindow(window));
  EXPECT_EQ(first.window(), nullptr);
}

TEST_F(UpdateModuleTest, FromConfigurationToACompletePackageFromThreeSources) {
  ConfigServer::Options options;
  // The per-connection rate keeps the download running long enough for progress reports and for
  // all three addresses to join.
  options.limit_rate = "512k";  // long enough for progress reports and for all sources to join
  ConfigServer server(options);
  const int64_t size = 3 * kBlock + 123;
  const std::string md5 = server.SetPackage(size, 11);
  // "Url" names a port where nothing listens: only "SSLUrl" can deliver the package.
  server.SetConfiguration(kReleaseConfigPath,
                          server.InstallText({{"Url", "http://127.0.0.1:1/never.exe"}}));
  server.Start();
  // The plain HTTP port has nothing listening on it, so the configuration can only come over
  // HTTPS.
  server.Deploy(world_.scratch(), ClosedPort());

  RecordingListener listener;
  CUpdateModule module(kDownloadDir, 0, &listener, 0);
  ASSERT_EQ(module.CreateMessageWindow(), 0u);
  ASSERT_TRUE(module.FetchConfig());
  // Waits for the download result, which comes after the configuration callback and any progress
  // reports.
  ASSERT_TRUE(RunUntil([&] { return !listener.finished.empty(); }));

  ASSERT_EQ(listener.configs.size(), 1u);
  EXPECT_EQ(listener.configs[0].et, 0);
  EXPECT_EQ(listener.configs[0].version, L"2.1.800");
  EXPECT_EQ(listener.configs[0].md5, platform::Utf8ToWide(md5));
  ASSERT_EQ(listener.finished.size(), 1u);
  EXPECT_EQ(listener.finished[0].et, 0);
  EXPECT_EQ(listener.finished[0].ec, 0);
  EXPECT_EQ(listener.finished[0].message, L"");
  EXPECT_GE(listener.progress_calls, 1);
  // The reported total is the package size, 3932283 bytes.
  EXPECT_EQ(listener.last_total, size);
  EXPECT_EQ(listener.events.front(), "config");
  EXPECT_EQ(listener.events.back(), "finished");

  // FirstMismatch returns -1 when every byte matches the deterministic content for seed 11.
  EXPECT_EQ(mdtest::FirstMismatch(HostPath("dl/kxinstaller.exe"), size, 11), -1);
  EXPECT_EQ(module.package_url(), platform::Utf8ToWide(server.Url(kPackagePath)));
  // The temporary name is the package name with the configured version and a .tmp extension in the
  // download directory.
  EXPECT_EQ(module.temp_name(), L"C:\\dl\\kxinstaller_2.1.800.tmp");
  EXPECT_FALSE(module.downloading());
  // Once the package is complete, the stopper is asked for kxinstaller.exe exactly once.
  EXPECT_EQ(g_stopped, std::vector<std::wstring>{L"kxinstaller.exe"});
  for (const auto& entry : std::filesystem::directory_iterator(HostPath("dl"))) {
    EXPECT_EQ(entry.path().filename().string().rfind("qvinstall_", 0), std::string::npos)
        << "the local copy is deleted: " << entry.path();
  }

  std::set<std::string> package_addresses;
  int config_fetches = 0;
  for (const mdtest::AccessLogEntry& e : server.AccessLog()) {
    if (e.uri == kPackagePath) package_addresses.insert(e.server_address);
    if (e.uri == kReleaseConfigPath) ++config_fetches;
  }
  // nginx logged package requests on all three addresses, so every source served part of it.
  EXPECT_EQ(package_addresses, (std::set<std::string>{"127.0.0.1", "127.0.0.2", "127.0.0.3"}));
  EXPECT_EQ(config_fetches, 1) << "the verified HTTPS URL answered at once";

  // A progress report arriving after the result is ignored.
  const int progress_before = listener.progress_calls;
  // kUmProgress is posted by hand after the result. It must not reach the listener.
  ASSERT_TRUE(platform::PostMessage(module.window(), kUmProgress, 0, 0));
  platform::RunPendingForTesting(50);
  EXPECT_EQ(listener.progress_calls, progress_before);
}

TEST_F(UpdateModuleTest, AConfigurationServerThatIsDownEndsWithItsErrorPair) {
  ConfigServer server;
  server.SetPackage(10, 1);
  server.Start();
  // Deployed while running so the file names the real port, then stopped so that nothing listens
  // there.
  server.Deploy(world_.scratch(), ClosedPort());
  server.Stop();

  RecordingListener listener;
  CUpdateModule module(kDownloadDir, 0, &listener, 0);
  ASSERT_EQ(module.CreateMessageWindow(), 0u);
  ASSERT_TRUE(module.FetchConfig());
  ASSERT_TRUE(RunUntil([&] { return !listener.configs.empty(); }, 30000));
  // The error pair for a refused connection is (5, 7).
  EXPECT_EQ(listener.configs[0].et, 5);
  EXPECT_EQ(listener.configs[0].ec, 7) << "curl could not connect";
  EXPECT_EQ(listener.configs[0].version, L"");
  // 200 ms more of loop time, to give a late download result a chance to show up.
  platform::RunPendingForTesting(200);
  EXPECT_TRUE(listener.finished.empty());
  EXPECT_TRUE(CDownloadTaskQueue::GetInstance()->tasks().empty()) << "nothing was queued";
}

TEST_F(UpdateModuleTest, AConfigurationThatIsNotThereIsAnHttpError) {
  ConfigServer server;
  server.Start();
  server.Deploy(world_.scratch(), ClosedPort());
  RecordingListener listener;
  // Nothing was set at channel 1's path, so nginx answers 404, which is reported as (4, 404).
  CUpdateModule module(kDownloadDir, 1, &listener, 0);  // one URL: no backup to fall back on
  ASSERT_EQ(module.CreateMessageWindow(), 0u);
  ASSERT_TRUE(module.FetchConfig());
  ASSERT_TRUE(RunUntil([&] { return !listener.configs.empty(); }, 30000));
  EXPECT_EQ(listener.configs[0].et, 4);
  EXPECT_EQ(listener.configs[0].ec, 404);
}

// Configurations that name no usable package: the configuration itself is fine (0, 0), and
// the download that follows fails instead of producing an empty installer.
TEST_F(UpdateModuleTest, ConfigurationsWithoutAPackageEndInAFailedDownload) {
  // Each case is served at channel 1's only URL and read by a fresh listener and module. The
  // configuration is reported as (0, 0), but the download fails with its message, leaves no
  // package and never calls the stopper.
  ConfigServer server;
  server.SetPackage(2 * kBlock, 5);
  // The FF FE byte-order mark followed by the same [Install] text in UTF-16LE: well-formed, but
  // not the UTF-8 the wire normally carries.
  const std::string utf16_ini = std::string("\xFF\xFE", 2) +
                                platform::WideToUtf16le(platform::Utf8ToWide(server.InstallText()));
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"empty", ""},
      {"not INI", "<html><body>502 Bad Gateway</body></html>\n"},
      {"another encoding", utf16_ini},
      {"no Url", server.InstallText({{"SSLUrl", ""}})},
  };
  server.Start();
  server.Deploy(world_.scratch(), ClosedPort());
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    server.SetConfiguration("/test/kxinstall_public.txt", text);
    RecordingListener listener;
    CUpdateModule module(kDownloadDir, 1, &listener, 0);
    ASSERT_EQ(module.CreateMessageWindow(), 0u);
    ASSERT_TRUE(module.FetchConfig());
    ASSERT_TRUE(RunUntil([&] { return !listener.finished.empty(); }, 30000));
    ASSERT_EQ(listener.configs.size(), 1u);
    EXPECT_EQ(listener.configs[0].et, 0);
    EXPECT_NE(listener.finished[0].et, 0);
    EXPECT_EQ(listener.finished[0].message, L"安装失败");
    EXPECT_FALSE(std::filesystem::exists(HostPath("dl/kxinstaller.exe")));
    EXPECT_TRUE(g_stopped.empty());
    // Stopped before the module goes out of scope and the next case starts.
    module.Stop();
  }
}

// The configuration is UTF-8 on the wire and read back through its UTF-16 copy: text outside
// ASCII survives, every key lands where it belongs, and "SSLUrl" wins over "Url".
TEST_F(UpdateModuleTest, EveryInstallKeyIsReadFromTheConfiguration) {
  // The escaped UTF-8 bytes in Version and ThirdCDNHost must come back as the wide text in the
  // expectations below. Url and murl name port 1, so only SSLUrl can be the package URL.
  ConfigServer server;
  server.SetPackage(1000, 3);
  server.SetConfiguration(kReleaseConfigPath,
                          server.InstallText({{"Version", "2.1.800-\xE6\xB5\x8B\xE8\xAF\x95"},
                                              {"Url", "http://127.0.0.1:1/plain.exe"},
                                              {"murl", "http://127.0.0.1:1/m"},
                                              {"ThirdCDNHost", "cdn.\xE5\x87\xAF\xE6\x91\xA9.test"},
                                              {"ThirdCDNMinSpeed", "123456"}}));
  server.Start();
  server.Deploy(world_.scratch(), ClosedPort());
  RecordingListener listener;
  CUpdateModule module(kDownloadDir, 0, &listener, 0);
  ASSERT_EQ(module.CreateMessageWindow(), 0u);
  ASSERT_TRUE(module.FetchConfig());
  ASSERT_TRUE(RunUntil([&] { return !listener.configs.empty(); }));
  // Stopped once the configuration is in, so no download keeps running while the parsed fields are
  // checked.
  module.Stop();
  EXPECT_EQ(listener.configs[0].et, 0);
  EXPECT_EQ(listener.configs[0].version, L"2.1.800-测试");
  EXPECT_EQ(module.version(), L"2.1.800-测试");
  EXPECT_EQ(module.md5(), platform::Utf8ToWide(server.package_md5()));
  EXPECT_EQ(module.size(), 1000);
  EXPECT_EQ(module.cdn_host(), L"cdn.凯摩.test");
  EXPECT_EQ(module.cdn_min_speed(), 123456);
  EXPECT_EQ(module.package_url(), platform::Utf8ToWide(server.Url(kPackagePath)));
  // The version, non-ASCII part included, is carried into the temporary file name.
  EXPECT_EQ(module.temp_name(), L"C:\\dl\\kxinstaller_2.1.800-测试.tmp");
}

TEST_F(UpdateModuleTest, WithoutMd5ThePackageIsStillDownloaded) {
  ConfigServer server;
  const int64_t size = kBlock + 1;
  server.SetPackage(size, 6);
  // The empty value removes Md5 from the configuration entirely.
  server.SetConfiguration(kReleaseConfigPath, server.InstallText({{"Md5", ""}}));
  server.Start();
  server.Deploy(world_.scratch(), ClosedPort());
  RecordingListener listener;
  CUpdateModule module(kDownloadDir, 0, &listener, 0);
  ASSERT_EQ(module.CreateMessageWindow(), 0u);
  ASSERT_TRUE(module.FetchConfig());
  ASSERT_TRUE(RunUntil([&] { return !listener.finished.empty(); }));
  EXPECT_EQ(listener.configs[0].md5, L"");
  EXPECT_EQ(listener.finished[0].et, 0);
  EXPECT_EQ(mdtest::FirstMismatch(HostPath("dl/kxinstaller.exe"), size, 6), -1);
}

// A configuration whose size does not match the package: the download fails and says so.
TEST_F(UpdateModuleTest, ASizeThatDoesNotMatchThePackageFailsTheDownload) {
  // The configured Size is 1000 bytes larger than the package, kBlock + 10 = 1310730 bytes, so the
  // sources cannot deliver what the task expects.
  ConfigServer server;
  const int64_t size = kBlock + 10;
  server.SetPackage(size, 8);
  server.SetConfiguration(kReleaseConfigPath,
                          server.InstallText({{"Size", std::to_string(size + 1000)}}));
  server.Start();
  server.Deploy(world_.scratch(), ClosedPort());
  RecordingListener listener;
  CUpdateModule module(kDownloadDir, 0, &listener, 0);
  ASSERT_EQ(module.CreateMessageWindow(), 0u);
  ASSERT_TRUE(module.FetchConfig());
  ASSERT_TRUE(RunUntil([&] { return !listener.configs.empty(); }));
  // The sources fail on the missing bytes; the task then waits its time without sources.
  platform::SetTimeScaleForTesting(10);
  ASSERT_TRUE(RunUntil([&] { return !listener.finished.empty(); }, 60000));
  EXPECT_EQ(listener.configs[0].et, 0);
  // The download result is (3, 809), and no kxinstaller.exe is left behind.
  EXPECT_EQ(listener.finished[0].et, 3);
  EXPECT_EQ(listener.finished[0].ec, 809) << "no source left";
  EXPECT_EQ(listener.finished[0].message, L"安装失败");
  EXPECT_FALSE(std::filesystem::exists(HostPath("dl/kxinstaller.exe")));
}

// The download result (1, 5) is what a Windows access error looks like: one retry under the
// second temporary name, and a second such result is the end.
TEST_F(UpdateModuleTest, AnAccessErrorIsRetriedOnceUnderTheSecondTemporaryName) {
  // (1, 5) is posted by hand as kUmDownloadDone while the first download is running. The module
  // restarts under the second temporary name, which is the first one with "tmp" appended.
  ConfigServer::Options options;
  options.limit_rate = "512k";
  ConfigServer server(options);
  const int64_t size = 2 * kBlock;
  server.SetPackage(size, 21);
  server.SetConfiguration(kReleaseConfigPath, server.InstallText());
  server.Start();
  server.Deploy(world_.scratch(), ClosedPort());

  RecordingListener listener;
  CUpdateModule module(kDownloadDir, 0, &listener, 0);
  ASSERT_EQ(module.CreateMessageWindow(), 0u);
  ASSERT_TRUE(module.FetchConfig());
  ASSERT_TRUE(RunUntil([&] { return !listener.configs.empty(); }));
  ASSERT_TRUE(module.downloading());
  EXPECT_EQ(module.temp_name(), L"C:\\dl\\kxinstaller_2.1.800.tmp");
  ASSERT_TRUE(platform::PostMessage(module.window(), kUmDownloadDone, 1, 5));
  ASSERT_TRUE(RunUntil([&] { return !listener.finished.empty(); }));
  // ".tmp" + "tmp" gives ".tmptmp".
  EXPECT_EQ(module.temp_name(), L"C:\\dl\\kxinstaller_2.1.800.tmptmp");
  ASSERT_EQ(listener.finished.size(), 1u);
  EXPECT_EQ(listener.finished[0].et, 0) << "the retried download completes";
  EXPECT_EQ(mdtest::FirstMismatch(HostPath("dl/kxinstaller.exe"), size, 21), -1);

  // Again, but the retry fails the same way: the second failure is reported, and an empty
  // file under the temporary name is removed.
  std::filesystem::remove(HostPath("dl/kxinstaller.exe"));
  // The first run's package is removed first, so this run starts without it.
  RecordingListener second_listener;
  CUpdateModule second(kDownloadDir, 0, &second_listener, 0);
  ASSERT_EQ(second.CreateMessageWindow(), 0u);
  ASSERT_TRUE(second.FetchConfig());
  ASSERT_TRUE(RunUntil([&] { return !second_listener.configs.empty(); }));
  // An empty file under the second temporary name, so the test can check that it is removed.
  std::ofstream(HostPath("dl/kxinstaller_2.1.800.tmptmp")).close();
  ASSERT_TRUE(platform::PostMessage(second.window(), kUmDownloadDone, 1, 5));
  // The first (1, 5) starts the retry, and the second one, arriving during the retry, ends the
  // download with that pair.
  ASSERT_TRUE(platform::PostMessage(second.window(), kUmDownloadDone, 1, 5));
  ASSERT_TRUE(RunUntil([&] { return !second_listener.finished.empty(); }));
  EXPECT_EQ(second_listener.finished[0].et, 1);
  EXPECT_EQ(second_listener.finished[0].ec, 5);
  EXPECT_EQ(second_listener.finished[0].message, L"安装失败");
  // The empty second temporary file is deleted, the module is no longer downloading, and the queue
  // holds no task.
  EXPECT_FALSE(std::filesystem::exists(HostPath("dl/kxinstaller_2.1.800.tmptmp")));
  EXPECT_FALSE(second.downloading());
  EXPECT_TRUE(CDownloadTaskQueue::GetInstance()->tasks().empty()) << "the retry was cancelled";
}

TEST_F(UpdateModuleTest, AStoppedModuleHearsNothingMore) {
  ConfigServer server;
  server.SetPackage(1000, 2);
  server.SetConfiguration(kReleaseConfigPath, server.InstallText());
  server.Start();
  server.Deploy(world_.scratch(), ClosedPort());
  RecordingListener listener;
  CUpdateModule module(kDownloadDir, 0, &listener, 0);
  ASSERT_EQ(module.CreateMessageWindow(), 0u);
  ASSERT_TRUE(module.FetchConfig());
  // Stopped right after FetchConfig, before the loop has run.
  module.Stop();
  // 1500 ms covers three scheduler ticks, and none of them may bring a callback or a queued task.
  platform::RunPendingForTesting(1500);
  EXPECT_TRUE(listener.configs.empty());
  EXPECT_TRUE(listener.finished.empty());
  EXPECT_TRUE(CDownloadTaskQueue::GetInstance()->tasks().empty());
}

}  // namespace
}  // namespace updatertest
