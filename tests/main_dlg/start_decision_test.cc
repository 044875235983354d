// How the installer window starts when a launcher is already installed: an old one shows the
// installer at once, a current one is confirmed against the configuration server (HTTPS on
// loopback) and started instead, and a check that fails or takes longer than 3 s shows the
// installer. Windows here are models without a display, as in silent runs.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "app/command_line.h"
#include "app/main_app.h"
#include "http/network_table.h"
#include "logger/file_logger.h"
#include "platform/clock.h"
#include "platform/message_loop.h"
#include "platform/resources.h"
#include "platform/text.h"
#include "platform/world.h"
#include "reporting/big_data_log.h"
#include "tests/app/install_world.h"
#include "tests/reporting/report_fixture.h"
#include "tests/support/nginx_server.h"
#include "tests/support/post_receiver.h"
#include "tests/support/silent_listener.h"
#include "tests/support/temp_dir.h"
#include "tests/support/throwaway_ca.h"
#include "ui/install_location.h"
#include "ui/main_dlg.h"
#include "util/deployment.h"

namespace fs = std::filesystem;

namespace {

// Installation directory used by every launcher install in these tests, and also the base of the
// side-by-side path.
constexpr const wchar_t* kInstallDir = L"D:\\凯摩网络\\凯摩岚途";

enum class Outcome { kLauncherStarted, kShown };

class StartDecision : public ::testing::Test {
 protected:
  // Resets the process-wide pieces (deployment, network table, application) after the module path
  // is set, so each run starts as a fresh process would.
  void SetUp() override {
    world_ = std::make_unique<apptest::InstallWorld>();
    world_->WriteLocalConfig("2");
    platform::SetModuleFileNameForTesting(L"C:\\inst\\mini_downloader.exe");
    util::ReloadDeploymentForTesting();
    CNetworkTable::GetInstance()->ResetForTesting();
    CMainApp::Instance()->ResetForTesting();
  }
  // The window is destroyed before the application is reset and the world removed, and the shared
  // file log is closed. The loops below call TearDown and then SetUp to give each case a fresh
  // start.
  void TearDown() override {
    window_.reset();
    platform::SetResourceStringForTesting(platform::kStringGameId, std::nullopt);
    FileLogger::GetInstance()->Close();
    CMainApp::Instance()->ResetForTesting();
    world_.reset();
  }

  // An installed launcher (the stand-in) of `version` with its location records; of the test
  // edition when `test_edition`.
  void Install(const std::string& version, bool test_edition = false) {
    const fs::path dir = world_->Host(kInstallDir);
    fs::create_directories(dir);
    fs::copy_file(MD_STANDIN_LAUNCHER, dir / "KelmoLauncher.exe",
                  fs::copy_options::overwrite_existing);
    mdtest::WriteFileBytes(dir / "qlupdate.ini", "[Setting]\r\nVersion=" + version + "\r\n");
    if (test_edition)
      mdtest::WriteFileBytes(dir / "bin" / "test_app.ini", "[Debug]\r\nTestClient=1\r\n");
    InstallState state;
    state.install_dir = kInstallDir;
    state.test_edition = test_edition;
    RecordInstallLocation(state);
  }

  // Creates the window as the entry does and waits until it either showed itself or closed.
  Outcome Run(uint32_t max_ms = 15000, const std::vector<std::wstring>& args = {L"mini.exe"}) {
    CMainApp* app = CMainApp::Instance();
    app->ApplyCommandLine(CCommandLine(args));
    window_ = std::make_unique<CMainDlg>();
    app->Init(window_.get());
    window_->SetRunOptions(app->RunOptions(), 0);
    EXPECT_TRUE(window_->Create(nullptr, L"installer"));
    EXPECT_TRUE(window_->state().existing_install);
    if (inspect_) inspect_();
    const bool decided = platform::RunUntilForTesting(
        [&] { return window_->IsWindowVisible() || !window_->IsCreated(); }, max_ms);
    EXPECT_TRUE(decided);
    const Outcome outcome = window_->IsCreated() ? Outcome::kShown : Outcome::kLauncherStarted;
    if (window_->IsCreated()) window_->Close(1);
    platform::RunMessageLoop();  // until the window's final message ends it
    app->Uninit();
    return outcome;
  }

  // Polls up to 50 times for 100 ms each for the command-line file the started launcher writes.
  std::string LauncherArgs() {
    const fs::path file = world_->Host(kInstallDir) / "launcher_cmdline.txt";
    for (int i = 0; i < 50 && !fs::exists(file); ++i) platform::RunPendingForTesting(100);
    return mdtest::ReadFileBytes(file);
  }

  std::unique_ptr<apptest::InstallWorld> world_;
  std::unique_ptr<CMainDlg> window_;
  std::function<void()> inspect_;  // runs right after the window was created
};

// 2.1.700 is below the minimum, so no request reaches the server and no launcher is started.
TEST_F(StartDecision, OlderThanTheMinimumShowsTheInstallerWithoutAsking) {
  Install("2.1.700");
  mdtest::NginxServer::Options options;
  mdtest::ThrowawayCa ca;
  options.tls_ca = &ca;
  mdtest::NginxServer https(options);
  https.WriteFile("kxminiinstall.txt", "Version=2.1.700\n");
  https.Start();
  world_->SetConfigurationHttpsPort(https.port());
  EXPECT_EQ(Run(), Outcome::kShown);
  EXPECT_TRUE(https.AccessLog().empty());
  EXPECT_TRUE(LauncherArgs().empty());
}

struct RemoteCase {
  const char* name;
  const char* installed;
  const char* answer;
  Outcome outcome;
};

// Each case makes exactly one request to the version file. A started launcher receives "-i", the
// game id 460 and "-d" on separate lines.
TEST_F(StartDecision, RemoteVersionDecidesBetweenLauncherAndInstaller) {
  const RemoteCase cases[] = {
      {"same version starts the launcher", "2.1.800", "[Install]\nVersion = 2.1.800\n",
       Outcome::kLauncherStarted},
      {"newer remote version shows the installer", "2.1.800", "Version=2.1.900\n", Outcome::kShown},
      {"no version in the answer starts the launcher", "2.1.800", "Url=x\n",
       Outcome::kLauncherStarted},
      {"unreadable installed version starts the launcher", "junk", "Version=2.1.900\n",
       Outcome::kLauncherStarted},
  };
  mdtest::ThrowawayCa ca;
  for (const RemoteCase& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    Install(c.installed);
    mdtest::NginxServer::Options options;
    options.tls_ca = &ca;
    mdtest::NginxServer https(options);
    https.WriteFile("kxminiinstall.txt", c.answer);
    https.Start();
    world_->SetConfigurationHttpsPort(https.port());
    EXPECT_EQ(Run(), c.outcome);
    ASSERT_EQ(https.AccessLog().size(), 1u);
    EXPECT_EQ(https.AccessLog()[0].uri, "/kxminiinstall.txt");
    const std::string args = LauncherArgs();
    if (c.outcome == Outcome::kLauncherStarted) {
      EXPECT_NE(args.find("-i\n460\n-d"), std::string::npos) << args;
    } else {
      EXPECT_TRUE(args.empty()) << args;
    }
  }
}

// The game id resource picks the edition. A negative value selects the test edition, -2 selects
// the second test channel, -37 keeps 37 as the game id, and -1 and -2 give game id 0. Each edition
// asks its own version file.
TEST_F(StartDecision, GameIdOfTheResourcesChoosesTheEdition) {
  struct Case {
    const wchar_t* resource;
    int32_t game_id;
    bool test_edition;
    bool second_test_channel;
    int channel;  // of the update module
    const char* version_path;
  };
  const Case cases[] = {
      {L"460", 460, false, false, 0, "/kxminiinstall.txt"},
      {L"-1", 0, true, false, 1, "/test/kxinstall_public.txt"},
      {L"-2", 0, true, true, 2, "/test/kxinstall_public_test.txt"},
      {L"-37", 37, true, false, 1, "/test/kxinstall_public.txt"},
  };
  mdtest::ThrowawayCa ca;
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.resource));
    TearDown();
    SetUp();
    // Set after SetUp, which does not touch this resource. TearDown clears it again.
    platform::SetResourceStringForTesting(platform::kStringGameId, std::wstring(c.resource));
    Install("2.1.800", c.test_edition);
    mdtest::NginxServer::Options options;
    options.tls_ca = &ca;
    mdtest::NginxServer https(options);
    for (const char* file :
         {"kxminiinstall.txt", "test/kxinstall_public.txt", "test/kxinstall_public_test.txt"})
      https.WriteFile(file, "Version=2.1.800\n");
    https.Start();
    world_->SetConfigurationHttpsPort(https.port());
    EXPECT_EQ(Run(), Outcome::kLauncherStarted);
    EXPECT_EQ(window_->game_id(), c.game_id);
    EXPECT_EQ(window_->state().test_edition, c.test_edition);
    EXPECT_EQ(window_->state().second_test_channel, c.second_test_channel);
    EXPECT_EQ(UpdateChannel(window_->state()), c.channel);
    ASSERT_EQ(https.AccessLog().size(), 1u);
    EXPECT_EQ(https.AccessLog()[0].uri, c.version_path);
    EXPECT_NE(LauncherArgs().find("-i\n" + std::to_string(c.game_id) + "\n-d"), std::string::npos);
  }
}

// Both a TLS failure and a silent server end with the installer shown and no launcher started.
TEST_F(StartDecision, FailedOrSlowCheckShowsTheInstaller) {
  Install("2.1.800");
  {
    SCOPED_TRACE("nothing listens");
    world_->SetConfigurationHttpsPort(world_->server().port() + 0);  // plain HTTP: TLS fails
    EXPECT_EQ(Run(), Outcome::kShown);
  }
  {
    SCOPED_TRACE("a server that never answers: the 3 s timer gives up");
    mdtest::SilentListener silent;
    world_->SetConfigurationHttpsPort(silent.port());
    const uint32_t start = platform::GetTickCount();
    EXPECT_EQ(Run(), Outcome::kShown);
    const uint32_t took = platform::GetTickCount() - start;
    // The run must take at least the check timer (less 100 ms of slack) and give up within 3 s
    // after it.
    EXPECT_GE(took, kTimerVersionCheckMs - 100);
    EXPECT_LT(took, kTimerVersionCheckMs + 3000);
    // After the timer gives up, no version check may still be pending.
    EXPECT_FALSE(window_ && window_->version_check_pending());
  }
  EXPECT_TRUE(LauncherArgs().empty());
}

// With -q the options panel is open right after creation, its directory is the existing one with
// the process id appended, and no version request is made.
TEST_F(StartDecision, SideBySideOpensTheOptionsPanelBesideTheExistingInstallation) {
  Install("2.1.800");
  bool panel = false;
  std::wstring edit;
  inspect_ = [&] {
    panel = window_->FindControl(L"about_free")->IsVisible();
    edit = window_->FindControl(L"edit_input")->GetText();
  };
  EXPECT_EQ(Run(15000, {L"mini.exe", L"-q"}), Outcome::kShown);
  EXPECT_TRUE(panel);
  EXPECT_EQ(edit, L"D:\\凯摩网络\\凯摩岚途" + std::to_wstring(platform::GetCurrentProcessId()));
  EXPECT_TRUE(world_->server().AccessLog().empty()) << "no version check beside an installation";
}

// A silent run with `args` against `world` until its window closes; time runs `scale` times
// faster. Returns the window (closed) for inspection.
std::unique_ptr<CMainDlg> RunSilently(apptest::InstallWorld& world, double scale,
                                      const std::wstring& install_dir = L"C:\\凯摩岚途") {
  // Repeats the fixture's reset of process-wide state, since these tests use no fixture.
  platform::SetModuleFileNameForTesting(L"C:\\inst\\mini_downloader.exe");
  util::ReloadDeploymentForTesting();
  CNetworkTable::GetInstance()->ResetForTesting();
  CMainApp* app = CMainApp::Instance();
  app->ResetForTesting();
  app->ApplyCommandLine(CCommandLine(std::vector<std::wstring>{L"mini.exe", L"-h", L"-r", L"0"}));
  // The time scale is restored right after the wait, before any check, so a failing expectation
  // cannot leave later tests running fast.
  platform::SetTimeScaleForTesting(scale);
  auto window = std::make_unique<CMainDlg>();
  app->Init(window.get());
  window->SetRunOptions(app->RunOptions(), 0);
  EXPECT_TRUE(window->Create(nullptr, L"installer"));
  EXPECT_EQ(window->state().install_dir, install_dir);
  const bool closed = platform::RunUntilForTesting([&] { return !window->IsCreated(); }, 60000);
  platform::SetTimeScaleForTesting(1);
  EXPECT_TRUE(closed);
  EXPECT_FALSE(window->IsWindowVisible());
  // The loop is run only after a close, because the message that ends it comes from the closed
  // window.
  if (closed) platform::RunMessageLoop();  // the window's final message ended the run
  app->Uninit();
  FileLogger::GetInstance()->Close();
  app->ResetForTesting();
  return window;
}

// Silent runs retry every 5 s and give up on the 11th retry tick; time runs 25 times faster.
TEST(SilentRun, GivesUpOnTheEleventhRetryTick) {
  apptest::InstallWorld world;
  world.WriteLocalConfig("2");
  world.server().Stop();  // the configuration never arrives
  auto window = RunSilently(world, 25);
  EXPECT_EQ(window->silent_retry_ticks(), 11);
  EXPECT_GE(window->download_error_count(), 11);
}

TEST(SilentRun, WithoutAUsableDirectoryReportsAFailureAndFetchesNothing) {
  apptest::InstallWorld world;
  mdtest::PostReceiver analytics;
  world.WriteLocalConfig("2");
  const fs::path config = world.Host(L"C:\\inst\\qvminiinstall.ini");
  mdtest::WriteFileBytes(config, mdtest::ReadFileBytes(config) +
                                     "BigServerUrl=" + analytics.Url("/bigdata/collect") + "\n");
  // Every candidate directory takes no files.
  world.world().UnmapDrive('z');
  for (const wchar_t* dir :
       {L"C:\\凯摩岚途", L"C:\\凯摩网络\\凯摩岚途", L"D:\\凯摩网络\\凯摩岚途"}) {
    const fs::path host = world.Host(dir);
    fs::create_directories(host.parent_path());
    // Each candidate becomes a link to /proc, where new files cannot be created, so no candidate
    // takes the download.
    fs::create_directory_symlink("/proc", host);
  }
  // No usable directory was found, so the expected installation directory is empty.
  auto window = RunSilently(world, 1, L"");
  EXPECT_EQ(window->download_error_count(), 0);
  EXPECT_TRUE(world.server().AccessLog().empty()) << "nothing may be fetched";
  // Waits up to 10 s for the single report sent to the analytics receiver.
  const std::vector<mdtest::ReceivedPost> posts = analytics.WaitForPosts(1, 10000);
  ASSERT_EQ(posts.size(), 1u);
  const Json::Value document = reporttest::ParseJson(posts[0].body);
  ASSERT_EQ(document.size(), 1u);
  // The report body is hex text deciphered with the reporting DES key, and it must carry
  // installqv_state:0.
  const std::string line = reporttest::OpenSslDesDecrypt(
      reporttest::FromHex(document[0]["body"].asString()), kBigDataDesKey);
  EXPECT_NE(line.find("installqv_state:0"), std::string::npos) << line;
}

TEST(SilentRun, CorruptPackageEndsTheRunAtOnce) {
  apptest::InstallWorld world;
  world.WriteLocalConfig("2");
  // Under this configuration the downloaded package is refused. The run ends with no retry ticks
  // and no download errors counted.
  world.ServeConfiguration("0123456789abcdef0123456789abcdef");
  auto window = RunSilently(world, 1);
  EXPECT_EQ(window->silent_retry_ticks(), 0);
  EXPECT_EQ(window->download_error_count(), 0);
  // Downloaded, refused, never run, and removed: a later run downloads it again instead of
  // taking the bad package as complete and failing the same way.
  EXPECT_FALSE(fs::exists(world.Host(L"C:\\凯摩岚途") / "kxinstaller.exe"));
  EXPECT_FALSE(fs::exists(world.Host(L"C:\\凯摩岚途") / "KelmoLauncher.exe"));
}

}  // namespace
