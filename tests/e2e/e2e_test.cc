// The whole program against the demo world: real services on loopback (HTTPS configuration
// server with a throwaway CA, nginx package sources and CDN, dnsmasq, report receivers), the
// program and the stand-in package and launcher as real processes, the window on the X
// server of its own (Xvfb) clicked by xdotool. Window tests are skipped without Xvfb.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "platform/text.h"
#include "tests/e2e/demo_world.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xdotool_driver.h"

namespace fs = std::filesystem;
using e2e::DemoWorld;
using e2e::WaitFor;

namespace {

constexpr const char* kCaption = "《铁砂之环》安装程序";
constexpr const char* kPromptTitle = "提示信息";
// Window coordinates of the setup page (panel closed): the install button and the
// "custom options" button; with the panel open the install row moves down by the panel.
constexpr int kInstallX = 270, kInstallY = 398;
constexpr int kOptionsX = 482, kOptionsY = 332;
constexpr int kPanelHeight = 86;
constexpr int kEditX = 226, kEditY = 343;  // the directory edit inside the open panel
// A message box's buttons in box coordinates: OK alone, OK beside Cancel.
constexpr const char* kLoneOk = "240 93";
constexpr const char* kOkBesideCancel = "170 93";

std::string Slurp(const fs::path& p) { return mdtest::ReadFileBytes(p); }

bool HaveDisplay() {
  return std::getenv("DISPLAY") && *std::getenv("DISPLAY") &&
         std::system("xdotool getmouselocation >/dev/null 2>&1") == 0;
}

using mdtest::WaitForWindow;
using mdtest::Xdo;

// Waits for a visible box titled `title`, then clicks `x y` inside it until it closes.
bool ClickIn(const std::string& title, const std::string& at) {
  // A box is mapped first and moved to its place just after: give it a moment.
  return mdtest::ClickUntilClosed(title, at, std::chrono::seconds(1));
}

// Everything a finished installation into `dir` must leave behind; `launcher_started` says
// whether the launcher must have been started.
void ExpectInstalled(DemoWorld& world, const std::wstring& dir, bool launcher_started) {
  const fs::path host = world.Host(dir);
  const std::string out = world.InstallerOutput();
  EXPECT_TRUE(fs::exists(host / "KelmoLauncher.exe")) << out;
  EXPECT_TRUE(fs::exists(host / "bin/launcher_core.dat"));
  EXPECT_FALSE(fs::exists(host / "kxinstaller.exe")) << "the package is removed after installing";
  const std::string preference = Slurp(host / "preference.ini");
  EXPECT_NE(preference.find("FromGameClientID=460"), std::string::npos) << preference;

  // Both location records, UTF-16 with FF FE, name the installed launcher.
  const std::string launcher = platform::WideToUtf8(dir) + "\\KelmoLauncher.exe";
  for (const std::wstring record :
       {L"C:\\ProgramData\\KelmoLaucher.ini",
        L"C:\\users\\Public\\Documents\\KelmoLauncher\\KelmoLaucher.ini"}) {
    SCOPED_TRACE(platform::WideToUtf8(record));
    const auto text = e2e::ReadUtf16WithBom(world.Host(record));
    ASSERT_TRUE(text.has_value()) << "missing, or not UTF-16 with FF FE";
    EXPECT_NE(text->find("InstallPath=" + launcher), std::string::npos) << *text;
  }

  const fs::path cmdline = host / "launcher_cmdline.txt";
  if (launcher_started) {
    ASSERT_TRUE(WaitFor([&] { return !Slurp(cmdline).empty(); }, 5000));
    const std::string args = Slurp(cmdline);
    EXPECT_NE(args.find("-i\n460\n-d"), std::string::npos) << args;
    EXPECT_EQ(args.find("--tgid"), std::string::npos) << "promotion id 0 adds no --tgid: " << args;
  } else {
    // Nothing to wait for: a launcher started by mistake would have written its file by then.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    EXPECT_FALSE(fs::exists(cmdline));
  }
}

// The download log arrived signed, with the package's record and its report sections; the
// install event arrived deciphered into its columns. Returns the package's record.
Json::Value ExpectReports(DemoWorld& world) {
  const auto logs = world.Received("download_log", 1, 5000);
  EXPECT_EQ(logs.size(), 1u);
  Json::Value record;
  if (!logs.empty()) {
    const Json::Value& post = logs.back();
    EXPECT_TRUE(post["sign_ok"].asBool()) << post.toStyledString();
    EXPECT_TRUE(post["ok"].asBool()) << post["errors"].toStyledString();
    record = post["records"][0];
    EXPECT_EQ(record["file_name"].asString(), "kxinstaller.exe");
    EXPECT_EQ(record["size"].asString(), world.Value("PACKAGE_SIZE"));
    EXPECT_EQ(record["download_size"].asString(), world.Value("PACKAGE_SIZE"));
    EXPECT_EQ(record["product_id"].asString(), "mini_downloader|id:460");
    EXPECT_EQ(record["upload_platform"].asString(), "PC");
    const Json::Value& sections = record["log"];
    EXPECT_TRUE(sections.isArray() && sections.size() == 3u) << sections.toStyledString();
    EXPECT_TRUE(sections[1].isMember("下载日志")) << sections.toStyledString();
  }

  // The install-state event is queued while the first post is still in flight; the end of the
  // run sends it before the process exits. Both usually arrive in two posts.
  const auto analytics = world.Received("analytics", 2, 3000);
  bool install_event = false;
  bool state_event = false;
  for (const Json::Value& post : analytics) {
    EXPECT_TRUE(post["ok"].asBool()) << post["errors"].toStyledString();
    EXPECT_EQ(post["content_type"].asString(), "application/json;charset=utf-8");
    for (const Json::Value& event : post["events"]) {
      if (event["event_id"].asString() == "qv_install") {
        install_event = true;
        EXPECT_EQ(event["logname"].asString(), "d_event_qiulan_5.2");
        EXPECT_EQ(event["info_version"].asString(), "1.0.2|mini_downloader|GameId:460");
        EXPECT_NE(event["stats_col"].asString().find("channel_id:460"), std::string::npos);
        EXPECT_NE(event["stats_col"].asString().find("client_type:1"), std::string::npos);
      } else {
        state_event = true;
        EXPECT_EQ(event["logname"].asString(), "c_downInstall_qiulan_5.2");
        EXPECT_EQ(event["count_dimension"].asString(), "installqv_state:1");
      }
    }
  }
  EXPECT_TRUE(install_event) << "no qv_install event arrived";
  EXPECT_TRUE(state_event) << "no install-state event arrived";
  return record;
}

void ExpectLogReadsBack(DemoWorld& world) {
  int status = -1;
  const std::string log = world.LogText(&status);
  EXPECT_EQ(status, 0) << log.substr(0, 2000);
  EXPECT_NE(log.find("CalcMd5"), std::string::npos);
  EXPECT_NE(log.find("StartInstallExe begin"), std::string::npos);
}

// --- silent mode, no display -----------------------------------------------------------------

struct SilentCase {
  std::vector<std::string> args;
  const wchar_t* dir;
  bool launcher_started;
};

TEST(Silent, InstallsWithoutADisplayWithAndWithoutPathAndRun) {
  const SilentCase cases[] = {
      {{"-h"}, L"C:\\凯摩岚途", true},
      {{"-h", "--path", "D:\\Games\\Kelmo"}, L"D:\\Games\\Kelmo", true},
      {{"-h", "--run", "0"}, L"C:\\凯摩岚途", false},
  };
  for (const SilentCase& c : cases) {
    std::string label;
    for (const auto& a : c.args) label += a + " ";
    SCOPED_TRACE(label);
    DemoWorld world;
    ASSERT_EQ(world.RunInstaller(c.args, /*display=*/false, std::chrono::seconds(90)), 0)
        << world.InstallerOutput();
    ExpectInstalled(world, c.dir, c.launcher_started);
    const Json::Value record = ExpectReports(world);
    EXPECT_EQ(record["status"].asInt(), 1);
    ExpectLogReadsBack(world);
  }
}

// --- the window ------------------------------------------------------------------------------

// A private X server for one window test, so that parallel tests never click into each
// other's windows: Xvfb on the first free display number, DISPLAY set while it lives. It never
// resets: a server resets when its last client leaves and drops whoever connects meanwhile, so a
// program started just as the previous one ended could not open the display.
class PrivateDisplay {
 public:
  PrivateDisplay() {
    if (!mdtest::HaveProgram("Xvfb") || !mdtest::HaveProgram("xdotool")) return;
    const char* old = std::getenv("DISPLAY");
    if (old) saved_ = old;
    for (int n = 240; n < 340 && !server_; ++n) {
      const std::string lock = "/tmp/.X" + std::to_string(n) + "-lock";
      const std::string socket = "/tmp/.X11-unix/X" + std::to_string(n);
      if (fs::exists(lock) || fs::exists(socket)) continue;
      auto server = std::make_unique<mdtest::ChildProcess>(
          std::vector<std::string>{"Xvfb", ":" + std::to_string(n), "-screen", "0", "1280x1024x24",
                                   "-nolisten", "tcp", "-noreset"},
          out_.path() / "xvfb.out");
      setenv("DISPLAY", (":" + std::to_string(n)).c_str(), 1);
      if (WaitFor([&] { return server->Running() && HaveDisplay(); }, 5000)) {
        server_ = std::move(server);
      } else {
        server->Stop(SIGTERM);
      }
    }
    if (!server_) Restore();
  }
  ~PrivateDisplay() {
    if (server_) server_->Stop(SIGTERM);
    Restore();
  }
  bool ok() const { return server_ != nullptr; }

 private:
  void Restore() {
    if (saved_) {
      setenv("DISPLAY", saved_->c_str(), 1);
    } else {
      unsetenv("DISPLAY");
    }
  }
  mdtest::TempDir out_{"e2e-x"};
  std::unique_ptr<mdtest::ChildProcess> server_;
  std::optional<std::string> saved_;
};

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = std::make_unique<PrivateDisplay>();
    if (!display_->ok()) GTEST_SKIP() << "no Xvfb or xdotool";
  }
  void TearDown() override { display_.reset(); }
  std::unique_ptr<PrivateDisplay> display_;

  // The window's top-left corner on the screen.
  static bool WindowOrigin(int* x, int* y) {
    for (int attempt = 0; attempt < 3; ++attempt) {
      if (!WaitForWindow(kCaption)) return false;
      FILE* pipe = popen(("timeout 30 xdotool search --onlyvisible --name '^" +
                          std::string(kCaption) + "$' getwindowgeometry --shell %1 2>/dev/null")
                             .c_str(),
                         "r");
      if (!pipe) return false;
      char line[256];
      *x = *y = -1;
      while (fgets(line, sizeof line, pipe)) {
        sscanf(line, "X=%d", x);
        sscanf(line, "Y=%d", y);
      }
      pclose(pipe);
      if (*x >= 0 && *y >= 0) return true;
    }
    return false;
  }
  static bool ClickWindow(int wx, int wy) {
    int x = 0, y = 0;
    if (!WindowOrigin(&x, &y)) return false;
    return Xdo("mousemove --sync " + std::to_string(x + wx) + " " + std::to_string(y + wy) +
               " sleep 0.2 click 1 sleep 0.3");
  }
  static int Wait(mdtest::ChildProcess& p, int seconds) {
    if (!WaitFor([&] { return !p.Running(); }, seconds * 1000)) return -1;
    return WEXITSTATUS(p.Stop(SIGTERM));
  }
};

TEST_F(Window, FreshInstallClickedThroughIntoACustomDirectory) {
  DemoWorld world;
  auto installer = world.StartInstaller({}, /*display=*/true);
  ASSERT_TRUE(WaitForWindow(kCaption));
  sleep(1);  // the window is mapped before it draws and takes clicks; nothing to observe
  ASSERT_TRUE(ClickWindow(kOptionsX, kOptionsY));  // opens the custom options panel
  ASSERT_TRUE(ClickWindow(kEditX, kEditY));
  ASSERT_TRUE(Xdo("key --clearmodifiers ctrl+a BackSpace type --delay 20 'D:\\Custom\\Kelmo'"));
  sleep(1);  // the typed text reaches the edit control through the X server first
  ASSERT_TRUE(ClickWindow(kInstallX, kInstallY + kPanelHeight));
  EXPECT_EQ(Wait(*installer, 90), 0) << world.InstallerOutput();
  ExpectInstalled(world, L"D:\\Custom\\Kelmo", true);
  ExpectReports(world);
  ExpectLogReadsBack(world);
}

TEST_F(Window, ExistingInstallationCurrentStartsTheLauncherOutdatedShowsTheWindow) {
  DemoWorld world;
  ASSERT_EQ(world.RunInstaller({"-h", "-r", "0"}, false, std::chrono::seconds(90)), 0)
      << world.InstallerOutput();
  const fs::path dir = world.Host(L"C:\\凯摩岚途");
  ASSERT_TRUE(fs::exists(dir / "KelmoLauncher.exe"));

  // Current: the version check finds nothing newer, the launcher starts and the run ends by
  // itself (a shown window would keep it running).
  {
    auto installer = world.StartInstaller({}, true);
    EXPECT_EQ(Wait(*installer, 30), 0) << world.LogTextForFailure();
    ASSERT_TRUE(WaitFor([&] { return !Slurp(dir / "launcher_cmdline.txt").empty(); }, 5000));
    EXPECT_NE(Slurp(dir / "launcher_cmdline.txt").find("-i\n460\n-d"), std::string::npos);
  }

  // Outdated: the window shows; a second instance meanwhile shows the notice box and ends.
  mdtest::WriteFileBytes(dir / "qlupdate.ini", "[Setting]\nVersion=2.1.790\n");
  fs::remove(dir / "launcher_cmdline.txt");
  auto installer = world.StartInstaller({}, true);
  ASSERT_TRUE(WaitForWindow(kCaption)) << world.InstallerOutput() << world.LogTextForFailure();
  EXPECT_FALSE(fs::exists(dir / "launcher_cmdline.txt"));
  auto second = world.StartInstaller({}, true);
  ASSERT_TRUE(ClickIn(kPromptTitle, kLoneOk));
  EXPECT_EQ(Wait(*second, 10), 0) << world.InstallerOutput();
  EXPECT_TRUE(installer->Running()) << "the first instance keeps its window\n"
                                    << world.LogTextForFailure();
}

// --- faults ----------------------------------------------------------------------------------

TEST_F(Window, ConfigurationServerDownThenUpRetriesFromTheErrorBox) {
  DemoWorld world;
  ASSERT_TRUE(world.Control("config-down"));
  auto installer = world.StartInstaller({}, true);
  ASSERT_TRUE(WaitForWindow(kCaption));
  sleep(1);  // the window is mapped before it draws and takes clicks; nothing to observe
  ASSERT_TRUE(ClickWindow(kInstallX, kInstallY));
  ASSERT_TRUE(WaitForWindow(kPromptTitle));
  EXPECT_TRUE(installer->Running());
  ASSERT_TRUE(world.Control("config-up"));
  ASSERT_TRUE(ClickIn(kPromptTitle, kLoneOk));  // "重试"
  EXPECT_EQ(Wait(*installer, 90), 0) << world.InstallerOutput();
  ExpectInstalled(world, L"D:\\凯摩网络\\凯摩岚途", true);
}

TEST_F(Window, CorruptPackageBoxDownloadsAgain) {
  DemoWorld world;
  ASSERT_TRUE(world.Control("config 0 00000000000000000000000000000000"));
  auto installer = world.StartInstaller({}, true);
  ASSERT_TRUE(WaitForWindow(kCaption));
  sleep(1);  // the window is mapped before it draws and takes clicks; nothing to observe
  ASSERT_TRUE(ClickWindow(kInstallX, kInstallY));
  ASSERT_TRUE(WaitForWindow(kPromptTitle));
  EXPECT_FALSE(fs::exists(world.Host(L"D:\\凯摩网络\\凯摩岚途\\KelmoLauncher.exe")))
      << "nothing is installed from a package whose digest is wrong";
  ASSERT_TRUE(world.Control("config 0"));
  ASSERT_TRUE(ClickIn(kPromptTitle, kOkBesideCancel));  // "重新下载"
  EXPECT_EQ(Wait(*installer, 90), 0) << world.InstallerOutput();
  ExpectInstalled(world, L"D:\\凯摩网络\\凯摩岚途", true);
}

TEST(Faults, CorruptPackageInSilentModeInstallsNothing) {
  DemoWorld world;
  ASSERT_TRUE(world.Control("config 0 00000000000000000000000000000000"));
  EXPECT_EQ(world.RunInstaller({"-h"}, false, std::chrono::seconds(90)), 0)
      << world.InstallerOutput();
  EXPECT_FALSE(fs::exists(world.Host(L"C:\\凯摩岚途\\KelmoLauncher.exe")));
  EXPECT_FALSE(fs::exists(world.Host(L"C:\\ProgramData\\KelmoLaucher.ini")));
}

TEST(Faults, FailingAndSlowSourcesFallBackToTheCdn) {
  DemoWorld world;
  // The domain source and one address crawl, the other address fails; the CDN is fast.
  ASSERT_TRUE(world.Control("sources 60k 127.0.0.3"));
  ASSERT_TRUE(world.Control("config 1048576"));
  ASSERT_EQ(world.RunInstaller({"-h", "-r", "0"}, false, std::chrono::seconds(150)), 0)
      << world.InstallerOutput();
  ExpectInstalled(world, L"C:\\凯摩岚途", false);
  const Json::Value record = ExpectReports(world);
  EXPECT_EQ(record["is_cdn"].asInt(), 1) << record.toStyledString();
  const std::string nginx_log = Slurp(world.scratch() / "demo/nginx/access.log");
  EXPECT_NE(nginx_log.find("127.0.0.4 206"), std::string::npos) << "the CDN served ranges";
  EXPECT_NE(nginx_log.find("127.0.0.3 503"), std::string::npos) << "the failing source was tried";
}

TEST(Faults, DownloadKilledAndStartedAgainResumes) {
  DemoWorld world;
  ASSERT_TRUE(world.Control("sources 300k"));
  auto first = world.StartInstaller({"-h", "-r", "0"}, false);
  const fs::path dir = world.Host(L"C:\\凯摩岚途");
  // Killed once the resume metadata was written and some data arrived.
  auto resume_files = [&] {
    std::error_code ec;
    bool data = false, meta = false;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      const std::string name = e.path().filename().string();
      data = data || name.ends_with(".kxdt");
      meta = meta || name.ends_with(".kxmt");
    }
    return data && meta;
  };
  ASSERT_TRUE(WaitFor(resume_files, 30000)) << world.InstallerOutput();
  // A few blocks' worth at the sources' crawl: the second run must find blocks to skip.
  std::this_thread::sleep_for(std::chrono::seconds(6));
  first->Stop(SIGKILL);
  ASSERT_TRUE(resume_files());
  EXPECT_FALSE(fs::exists(dir / "KelmoLauncher.exe"));
  // nginx logs a killed connection when its next paced write fails, which can come a moment
  // after the kill: the first run's lines are all in once the log has been still for a while.
  const fs::path access_log = world.scratch() / "demo/nginx/access.log";
  size_t bytes_before = Slurp(access_log).size();
  auto still_since = std::chrono::steady_clock::now();
  ASSERT_TRUE(WaitFor(
      [&] {
        const size_t now = Slurp(access_log).size();
        if (now != bytes_before) {
          bytes_before = now;
          still_since = std::chrono::steady_clock::now();
        }
        return std::chrono::steady_clock::now() - still_since > std::chrono::seconds(2);
      },
      30000));

  ASSERT_TRUE(world.Control("sources 0"));
  ASSERT_EQ(world.RunInstaller({"-h", "-r", "0"}, false, std::chrono::seconds(90)), 0)
      << world.InstallerOutput();
  ExpectInstalled(world, L"C:\\凯摩岚途", false);  // the digest of the whole package matched
  const Json::Value record = ExpectReports(world);
  // The report carries the first run's timeline too: two download starts.
  std::string timeline;
  for (const Json::Value& line : record["log"][1]["下载日志"]) timeline += line.asString() + "\n";
  size_t starts = 0;
  for (size_t at = timeline.find("开始下载"); at != std::string::npos;
       at = timeline.find("开始下载", at + 1))
    ++starts;
  EXPECT_EQ(starts, 2u) << timeline;
  // The second run fetched only what the first one had not: the package's sources served
  // fewer bytes than the package has.
  std::istringstream second_log(Slurp(access_log).substr(bytes_before));
  std::string address, status;
  long long sent = 0, total = 0;
  std::string rest;
  while (second_log >> address >> status >> sent && std::getline(second_log, rest)) {
    if (rest.find("/packages/") != std::string::npos) total += sent;
  }
  EXPECT_GT(total, 0);
  EXPECT_LT(total, std::stoll(world.Value("PACKAGE_SIZE")));
}

}  // namespace

// --- the demo script as the README's run command uses it ---------------------------------------

struct DemoCase {
  const char* options;
  const char* install_record;
  bool screenshots;
};

TEST(DemoScript, RunsTheInstallerAndShowsWhatHappened) {
  if (!mdtest::HaveProgram("Xvfb") || !mdtest::HaveProgram("xdotool"))
    GTEST_SKIP() << "no Xvfb or xdotool";
  const DemoCase cases[] = {
      {"--silent", "InstallPath=C:\\凯摩岚途\\KelmoLauncher.exe", false},
      // No display: the script brings its own Xvfb, clicks install and photographs the screen.
      {"", "InstallPath=D:\\凯摩网络\\凯摩岚途\\KelmoLauncher.exe", true},
  };
  for (const DemoCase& c : cases) {
    SCOPED_TRACE(c.options);
    mdtest::TempDir dir("e2e-demo");
    const std::string out = (dir.path() / "demo.out").string();
    const std::string command =
        std::string("env -u DISPLAY MD_STANDIN_MAX_SECONDS=3 MD_BUILD_DIR='") + MD_TEST_BINARY_DIR +
        "' MD_DEMO_DIR='" + (dir.path() / "demo").string() + "' timeout -s KILL 200 '" +
        MD_TEST_SOURCE_DIR + "/demo/world/demo.sh' " + c.options + " >'" + out +
        "' 2>&1 </dev/null";
    const int status = std::system(command.c_str());
    const std::string text = Slurp(out);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << text;
    EXPECT_NE(text.find("KelmoLauncher.exe"), std::string::npos) << text;
    EXPECT_NE(text.find("started with: -i 460 -d"), std::string::npos) << text;
    EXPECT_NE(text.find(c.install_record), std::string::npos) << text;
    EXPECT_NE(text.find("(FFFE byte order mark)"), std::string::npos);
    EXPECT_NE(text.find("CalcMd5"), std::string::npos) << "the log read back";
    EXPECT_NE(text.find("(valid)"), std::string::npos) << "the signed download log";
    EXPECT_NE(text.find("qv_install"), std::string::npos) << "the deciphered install event";
    EXPECT_NE(text.find("demo: services stopped"), std::string::npos);
    const fs::path shots = dir.path() / "demo/screenshots";
    EXPECT_EQ(fs::exists(shots / "01.png"), c.screenshots);
    // Nothing is left running: the pid file is gone with the services.
    EXPECT_FALSE(fs::exists(dir.path() / "demo/pids"));
  }
}
