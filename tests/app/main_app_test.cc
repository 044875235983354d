// Start-up: the application object in this process (log file name and switch, version
// identity, options) and the program started as a process (second instance, no display,
// silent installation against a loopback server).
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "app/command_line.h"
#include "app/main_app.h"
#include "logger/file_logger.h"
#include "platform/named_mutex.h"
#include "platform/world.h"
#include "reporting/big_data_log.h"
#include "tests/app/install_world.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"
#include "ui/main_dlg.h"
#include "util/deployment.h"

namespace fs = std::filesystem;

namespace {

// The faked module path. The log directory "C:\inst\MiniLog" and the options' exe_directory are
// derived from its directory.
constexpr const wchar_t* kExePath = L"C:\\inst\\mini_downloader.exe";

// Each test starts and ends with a reset application singleton. TearDown closes the file logger
// before world_, a member, is destroyed after it, so no log file is held open when the world goes
// away.
class AppObject : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::SetModuleFileNameForTesting(kExePath);
    CMainApp::Instance()->ResetForTesting();
  }
  void TearDown() override {
    FileLogger::GetInstance()->Close();
    CMainApp::Instance()->ResetForTesting();
  }
  apptest::InstallWorld world_;
};

// The time source is a lambda reading t by reference. After t changes, the second call still
// returns the first name, which shows the name is fixed on first use. 2024-01-05 09:30:12 becomes
// "20240105_093012".
TEST_F(AppObject, LogFileNameIsStampedOnceFromTheLocalTime) {
  CMainApp* app = CMainApp::Instance();
  platform::SystemTime t{};
  t.wYear = 2024;
  t.wMonth = 1;
  t.wDay = 5;
  t.wHour = 9;
  t.wMinute = 30;
  t.wSecond = 12;
  app->SetLocalTimeSourceForTesting([&t] { return t; });
  EXPECT_EQ(app->LogFileName(), L"C:\\inst\\MiniLog\\mini_downloader20240105_093012.qvelog");
  t.wSecond = 59;
  t.wYear = 2031;
  EXPECT_EQ(app->LogFileName(), L"C:\\inst\\MiniLog\\mini_downloader20240105_093012.qvelog");
}

// run_launcher is on before any option, and -r 0 turns it off; -q sets side_by_side. RunOptions
// takes silent from -h and the directory from kExePath.
TEST_F(AppObject, OptionsAreCopiedFromTheCommandLine) {
  CMainApp* app = CMainApp::Instance();
  EXPECT_TRUE(app->run_launcher());
  app->ApplyCommandLine(CCommandLine(std::vector<std::wstring>{
      L"mini.exe", L"-i", L"77", L"-h", L"-r", L"0", L"--path", L"E:\\Games", L"-q"}));
  EXPECT_EQ(app->game_id_override(), 77);
  EXPECT_TRUE(app->hide());
  EXPECT_FALSE(app->run_launcher());
  EXPECT_EQ(app->install_path_argument(), L"E:\\Games");
  EXPECT_TRUE(app->side_by_side());
  const InstallerRunOptions options = app->RunOptions();
  EXPECT_TRUE(options.silent);
  EXPECT_FALSE(options.run_launcher);
  EXPECT_EQ(options.exe_directory, L"C:\\inst");

  // What a broken command line recognised before the fault still applies.
  app->ResetForTesting();
  // -i ends without a value, so it is an error, yet -h before it has already been applied and the
  // game id stays at 0.
  app->ApplyCommandLine(CCommandLine(std::vector<std::wstring>{L"mini.exe", L"-h", L"-i"}));
  EXPECT_TRUE(app->hide());
  EXPECT_EQ(app->game_id_override(), 0);
}

// The game id in the identity is 460, read from the window's resources, not the 9 given by -i.
// Log=0 and a reloaded deployment let Init run without a log file.
TEST_F(AppObject, VersionIdentityCarriesTheResourceGameIdNotTheOverride) {
  EXPECT_EQ(ProductVersionFor(0), L"1.0.2|mini_downloader");
  EXPECT_EQ(ProductNameFor(0), L"mini_downloader");
  CMainApp* app = CMainApp::Instance();
  app->ApplyCommandLine(CCommandLine(std::vector<std::wstring>{L"mini.exe", L"-i", L"9"}));
  world_.WriteLocalConfig("0");
  util::ReloadDeploymentForTesting();
  CMainDlg window;  // not created: only its resources are read
  ASSERT_EQ(window.game_id(), 460);
  ASSERT_TRUE(app->Init(&window));
  EXPECT_EQ(app->product_version(), L"1.0.2|mini_downloader|GameId:460");
  EXPECT_EQ(app->product_name(), L"mini_downloader|id:460");
  EXPECT_EQ(app->main_window(), &window);
  EXPECT_TRUE(app->services_started());
  app->Uninit();
  EXPECT_EQ(app->main_window(), nullptr);
  EXPECT_FALSE(app->services_started());
}

// The deployment supplies the analytics URL. The [Debug] BigServerUrl key of the local file
// overrides it, and a present but empty value gives an empty URL.
TEST_F(AppObject, BigServerUrlOfTheLocalConfigurationIsTheAnalyticsUrl) {
  struct Case {
    const char* line;  // of the [Debug] section; "" = no such key
    std::wstring url;
  };
  const fs::path deploy = world_.world().scratch() / "analytics_deploy.json";
  mdtest::WriteFileBytes(deploy, R"({"analytics_url": "https://127.0.0.8:4443/deployed",)"
                                 R"( "download_log_url": "", "network_test_host": ""})");
  world_.SetEnv("MINI_DOWNLOADER_DEPLOY", deploy.string());
  util::ReloadDeploymentForTesting();
  const Case cases[] = {
      {"", L"https://127.0.0.8:4443/deployed"},
      {"BigServerUrl=https://127.0.0.9:4443/collect", L"https://127.0.0.9:4443/collect"},
      {"BigServerUrl=", L""},  // present but empty: analytics off
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    CMainApp* app = CMainApp::Instance();
    app->ResetForTesting();
    // Set to a marker before each Init, so each row proves that Init wrote the URL and that no
    // earlier row left it behind.
    BigDataLog::GetInstance()->SetUrl(L"unset");
    mdtest::WriteFileBytes(world_.Host(L"C:\\inst\\qvminiinstall.ini"),
                           std::string("[Debug]\nLog=0\n") + c.line + "\n");
    ASSERT_TRUE(app->Init(nullptr));
    EXPECT_EQ(BigDataLog::GetInstance()->url(), c.url);
    app->Uninit();
  }
}

// One local-configuration value of Log, the log_switch it must give, and whether a log file must
// appear.
struct LogCase {
  const char* log;  // "" = no configuration file at all
  int32_t switch_value;
  bool file;
};

// No configuration file at all behaves like Log=1, and an unparsable value behaves like 0. The
// file name is read before Uninit and checked only after the logger is closed, and a written file
// must be non-empty.
TEST_F(AppObject, LogSwitchDecidesWhetherALogFileIsWritten) {
  const LogCase cases[] = {
      {"", 1, true}, {"0", 0, false}, {"1", 1, true}, {"2", 2, true}, {"junk", 0, false}};
  util::ReloadDeploymentForTesting();
  for (const LogCase& c : cases) {
    SCOPED_TRACE(std::string("Log=") + c.log);
    CMainApp* app = CMainApp::Instance();
    app->ResetForTesting();
    // Each row removes the log directory and the local file, so nothing from the previous row
    // counts.
    fs::remove_all(world_.LogDir());
    fs::remove(world_.Host(L"C:\\inst\\qvminiinstall.ini"));
    if (*c.log) world_.WriteLocalConfig(c.log);
    ASSERT_TRUE(app->Init(nullptr));
    EXPECT_EQ(app->log_switch(), c.switch_value);
    const fs::path file = world_.Host(app->LogFileName());
    app->Uninit();
    FileLogger::GetInstance()->Close();
    EXPECT_EQ(fs::exists(file), c.file) << file;
    if (c.file) {
      EXPECT_GT(fs::file_size(file), 0u);  // the services logged into it
    }
  }
}

// --- the program as a process ----------------------------------------------------------------

using apptest::RunProgram;

// The test process holds the single-instance mutex, so the program sees a running instance. It
// must exit with 0 and, although Log=2 asks for logs, create no log directory.
TEST(Program, SecondSilentInstanceExitsAtOnceWithoutStartingAnything) {
  apptest::InstallWorld world;
  world.WriteLocalConfig("2");
  bool exists = false;
  auto first = platform::NamedMutex::Create(kSingleInstanceMutexName, &exists);
  ASSERT_TRUE(first && first->owns());
  const fs::path out = world.world().scratch() / "second.out";
  EXPECT_EQ(RunProgram(world.Program(), "-h", out, 20), 0) << mdtest::ReadFileBytes(out);
  EXPECT_FALSE(fs::exists(world.LogDir())) << "a second instance must not open its log";
}

// DISPLAY is saved through SetEnv and then removed. With no display in normal mode, the program
// must exit with 1 and say so in its output.
TEST(Program, NormalModeWithoutADisplayEndsWithAClearMessage) {
  apptest::InstallWorld world;
  world.SetEnv("DISPLAY", "");
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  const fs::path out = world.world().scratch() / "nodisplay.out";
  EXPECT_EQ(RunProgram(world.Program(), "", out, 20), 1);
  const std::string output = mdtest::ReadFileBytes(out);
  EXPECT_NE(output.find("cannot open the display"), std::string::npos) << output;
}

// One run of the silent install: the Log value, the -r value, whether the log directory must
// remain, and whether the launcher must have been started.
struct SilentCase {
  const char* log;
  const char* run;
  bool logs_kept;
  bool launcher_started;
};

// Each row gets a fresh world, so the install directory starts empty; 90 seconds bounds the whole
// silent install.
TEST(Program, SilentInstallWithoutADisplay) {
  const SilentCase cases[] = {{"1", "1", false, true}, {"2", "0", true, false}};
  for (const SilentCase& c : cases) {
    SCOPED_TRACE(std::string("Log=") + c.log + " run=" + c.run);
    apptest::InstallWorld world;
    world.SetEnv("DISPLAY", "");
    unsetenv("DISPLAY");
    world.WriteLocalConfig(c.log);
    world.ServeConfiguration();
    const fs::path out = world.world().scratch() / "silent.out";
    ASSERT_EQ(RunProgram(world.Program(), std::string("-h -r ") + c.run, out, 90), 0)
        << mdtest::ReadFileBytes(out);

    // Installed beside the program's directory, as the silent rules choose.
    const fs::path dir = world.Host(L"C:\\凯摩岚途");
    EXPECT_TRUE(fs::exists(dir / "KelmoLauncher.exe")) << mdtest::ReadFileBytes(out);
    EXPECT_TRUE(fs::exists(dir / "qlupdate.ini"));
    EXPECT_FALSE(fs::exists(dir / "kxinstaller.exe")) << "the package is removed after installing";
    EXPECT_EQ(fs::exists(world.LogDir()), c.logs_kept);

    const fs::path cmdline = dir / "launcher_cmdline.txt";
    if (c.launcher_started) {
      EXPECT_TRUE(mdtest::WaitUntil([&] { return fs::exists(cmdline); }));
      const std::string args = mdtest::ReadFileBytes(cmdline);
      EXPECT_NE(args.find("-i\n460\n-d"), std::string::npos) << args;
      EXPECT_EQ(args.find("--tgid"), std::string::npos) << args;
    } else {
      // Nothing to wait for: a launcher started by mistake would have written its file by then.
      usleep(500 * 1000);
      EXPECT_FALSE(fs::exists(cmdline));
    }
  }
}

}  // namespace
