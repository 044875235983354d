// The installer window on a real X server (the suite runs under Xvfb), clicked by xdotool,
// with the services of a real run and an nginx on loopback serving the configuration and the
// stand-in package. Skipped without a display.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/command_line.h"
#include "app/main_app.h"
#include "http/network_table.h"
#include "logger/file_logger.h"
#include "platform/message_loop.h"
#include "platform/named_mutex.h"
#include "platform/process.h"
#include "platform/resources.h"
#include "platform/text.h"
#include "platform/world.h"
#include "tests/app/install_world.h"
#include "tests/support/temp_dir.h"
#include "tests/support/xdotool_driver.h"
#include "toolkit/container_ui.h"
#include "toolkit/label_ui.h"
#include "toolkit/window_backend.h"
#include "ui/install_location.h"
#include "ui/main_dlg.h"
#include "util/deployment.h"

namespace fs = std::filesystem;

namespace {

constexpr const wchar_t* kExePath = L"C:\\inst\\mini_downloader.exe";
constexpr int kSetupHeight = 434;
constexpr int kPanelHeight = 86;
constexpr int kInstallRowHeight = 84;
constexpr const char* kPromptTitle = "提示信息";

// A box's buttons in box coordinates (280 x 115): OK alone sits where Cancel would be.
constexpr const char* kLoneOk = "240 93";
constexpr const char* kOkBesideCancel = "170 93";
constexpr const char* kCancel = "240 93";

class WindowFlow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !InitToolkitDisplay()) GTEST_SKIP() << "no X display";
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool missing";
    world_ = std::make_unique<apptest::InstallWorld>();
    platform::SetModuleFileNameForTesting(kExePath);
    util::ReloadDeploymentForTesting();
    CNetworkTable::GetInstance()->ResetForTesting();
    CMainApp::Instance()->ResetForTesting();
  }

  void TearDown() override {
    FinishDriver();
    if (window_ && window_->IsCreated()) {
      window_->Close(1);
      platform::RunMessageLoop();
    }
    if (started_) CMainApp::Instance()->Uninit();
    window_.reset();
    platform::SetResourceStringForTesting(platform::kStringGameId, std::nullopt);
    FileLogger::GetInstance()->Close();
    CMainApp::Instance()->ResetForTesting();
    world_.reset();
  }

  // Starts the services and creates the window as the entry does; run_launcher off.
  void Open() {
    CMainApp* app = CMainApp::Instance();
    app->ApplyCommandLine(CCommandLine(std::vector<std::wstring>{L"mini.exe", L"-r", L"0"}));
    window_ = std::make_unique<CMainDlg>();
    app->Init(window_.get());
    started_ = true;
    window_->SetRunOptions(app->RunOptions(), app->game_id_override());
    ASSERT_TRUE(window_->Create(nullptr, platform::LoadResourceString(platform::kStringCaption)));
    window_->CenterWindow();
    ASSERT_TRUE(platform::RunUntilForTesting([&] { return window_->IsWindowVisible(); }, 2000));
    platform::RunPendingForTesting(300);  // mapped and drawn
  }

  // Clicks the centre of a control of the installer window and lets the window react.
  void Click(const wchar_t* name, uint32_t settle_ms = 300) {
    CControlUI* control = window_->FindControl(name);
    ASSERT_NE(control, nullptr);
    const UiRect rc = window_->GetWindowRect();
    const UiRect pos = control->GetPos();
    const int x = rc.left + (pos.left + pos.right) / 2;
    const int y = rc.top + (pos.top + pos.bottom) / 2;
    const std::string cmd = "xdotool mousemove --sync " + std::to_string(x) + " " +
                            std::to_string(y) + " sleep 0.1 click 1";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    platform::RunPendingForTesting(settle_ms);
  }

  // Replaces the text of an edit of the installer window by typing `text` into it.
  void TypeInto(const wchar_t* name, const std::string& text) {
    Click(name);
    const std::string window = mdtest::FindWindow(
        platform::WideToUtf8(platform::LoadResourceString(platform::kStringCaption)));
    ASSERT_FALSE(window.empty());
    ASSERT_TRUE(mdtest::Xdo("windowfocus --sync " + window));
    ASSERT_TRUE(mdtest::Xdo("key --clearmodifiers ctrl+a BackSpace"));
    ASSERT_TRUE(mdtest::Xdo("type --delay 30 '" + text + "'"));
    platform::RunPendingForTesting(300);
  }

  // Waits for the helper thread's clicks to end, running the loop meanwhile: the driver sees a
  // box close only once this thread's loop has sent the window's removal to the X server.
  void FinishDriver() {
    if (!driver_.joinable()) return;
    platform::RunUntilForTesting([this] { return driver_done_.load(); }, 60000);
    driver_.join();
  }

  // On a helper thread: waits for the box titled `title`, then clicks `at` in it until it closes.
  void ClickInBoxLater(const std::string& title, const std::string& at) {
    ClickBoxesLater({{title, at}});
  }

  // On a helper thread: clicks each box of `clicks` (title, place) in turn, each until it
  // closes, the next one being the next box to come up. Boxes that follow one another quickly
  // are all covered: once a box runs its own loop, the test's code waits until it ends.
  void ClickBoxesLater(std::vector<std::pair<std::string, std::string>> clicks) {
    FinishDriver();
    driver_done_ = false;
    driver_ = std::thread([this, clicks] {
      int status = 0;
      for (const auto& [title, at] : clicks) {
        if (!mdtest::ClickUntilClosed(title, at)) status = 1;
      }
      driver_status_ = status;
      driver_done_ = true;
    });
  }

  // Number of mapped windows titled `title`.
  static int VisibleWindows(const std::string& title) {
    const std::string cmd =
        "xdotool search --onlyvisible --name '^" + title + "$' 2>/dev/null | wc -l";
    FILE* pipe = popen(cmd.c_str(), "r");
    int count = -1;
    if (pipe) {
      if (fscanf(pipe, "%d", &count) != 1) count = -1;
      pclose(pipe);
    }
    return count;
  }

  // Saves the whole screen (for looking at the windows) under the scratch directory.
  void Screenshot(const std::string& name) {
    const char* dir = std::getenv("MD_SCREENSHOT_DIR");
    if (!dir) return;
    std::system(
        ("import -window root '" + std::string(dir) + "/" + name + ".png' 2>/dev/null").c_str());
  }

  // Runs the program's loop until the window ends it; false when it did not within `ms`.
  bool RunUntilClosed(uint32_t ms) {
    std::atomic<bool> gave_up{false};
    CMainDlg* window = window_.get();
    const uintptr_t guard = platform::SetTimer(nullptr, 0, ms, [&gave_up](uintptr_t id) {
      platform::KillTimer(nullptr, id);
      gave_up = true;
      platform::PostQuitMessage(0);
    });
    platform::RunMessageLoop();
    platform::KillTimer(nullptr, guard);
    return !gave_up && !window->IsCreated();
  }

  int Height() const { return window_->GetWindowRect().height(); }
  int Page() const {
    return static_cast<CTabLayoutUI*>(window_->FindControl(L"tb_main"))->GetCurSel();
  }

  std::unique_ptr<apptest::InstallWorld> world_;
  std::unique_ptr<CMainDlg> window_;
  bool started_ = false;
  std::thread driver_;
  std::atomic<bool> driver_done_{false};
  std::atomic<int> driver_status_{-1};
};

TEST_F(WindowFlow, InstallWithTheAgreementClearedShowsOnlyTheAgreementBox) {
  world_->WriteLocalConfig("2");
  world_->ServeConfiguration();
  Open();
  Click(L"opt_agree");
  ASSERT_FALSE(static_cast<COptionUI*>(window_->FindControl(L"opt_agree"))->IsSelected());
  ClickInBoxLater(kPromptTitle, kLoneOk);
  Click(L"btn_install");  // returns once the box was answered
  FinishDriver();
  EXPECT_EQ(driver_status_, 0);
  EXPECT_EQ(Height(), kSetupHeight);
  EXPECT_EQ(Page(), 0);
  EXPECT_EQ(window_->update_module(), nullptr);
  EXPECT_TRUE(world_->server().AccessLog().empty()) << "nothing may be fetched";
}

TEST_F(WindowFlow, OptionsPanelGrowsAndShrinksTheWindowAndSwapsTheArrow) {
  world_->WriteLocalConfig("2");
  Open();
  CControlUI* panel = window_->FindControl(L"about_free");
  CControlUI* arrow = window_->FindControl(L"btn_free");
  Click(L"btn_free");
  EXPECT_EQ(Height(), kSetupHeight + kPanelHeight);
  EXPECT_TRUE(panel->IsVisible());
  EXPECT_EQ(arrow->GetBkImage(), L"file='icon_up.png' dest='0,0,15,15'");
  EXPECT_EQ(window_->FindControl(L"edit_input")->GetText(), L"D:\\凯摩网络\\凯摩岚途");
  EXPECT_EQ(window_->state().install_dir, L"D:\\凯摩网络\\凯摩岚途");
  EXPECT_NE(window_->FindControl(L"lb_tip")->GetText().find(L"可用磁盘空间"), std::wstring::npos)
      << platform::WideToUtf8(window_->FindControl(L"lb_tip")->GetText());
  Screenshot("installer_options_open");
  Click(L"btn_free");
  EXPECT_EQ(Height(), kSetupHeight);
  EXPECT_FALSE(panel->IsVisible());
  EXPECT_EQ(arrow->GetBkImage(), L"file='icon_down.png' dest='0,0,15,15'");
}

TEST_F(WindowFlow, InstallWithoutAUsableDriveOpensThePanelWithTheDefaultDirectory) {
  world_->WriteLocalConfig("2");
  world_->ServeConfiguration();
  Open();
  SetFreeSpaceQueryForTesting([](std::wstring_view) { return uint64_t{1024}; });
  Click(L"btn_install");
  SetFreeSpaceQueryForTesting({});
  EXPECT_EQ(Page(), 0);
  EXPECT_TRUE(window_->FindControl(L"about_free")->IsVisible());
  EXPECT_EQ(Height(), kSetupHeight + kPanelHeight);
  EXPECT_EQ(window_->FindControl(L"edit_input")->GetText(), L"D:\\凯摩网络\\凯摩岚途");
  EXPECT_EQ(window_->update_module(), nullptr);
  EXPECT_TRUE(world_->server().AccessLog().empty());
}

TEST_F(WindowFlow, AgreementLinkOpensTheAgreementPage) {
  world_->WriteLocalConfig("2");
  Open();
  Click(L"btn_agreement");
  const std::string opened = mdtest::ReadFileBytes(world_->world().scratch() / "shell.log");
  EXPECT_EQ(opened, platform::WideToUtf8(util::GetDeployment().user_agreement_url) + "\n");
}

TEST_F(WindowFlow, InstallGoesToTheProgressPageAndInstallsTheLauncher) {
  world_->WriteLocalConfig("2");
  world_->ServeConfiguration();
  Open();
  Screenshot("installer_setup");
  ASSERT_EQ(window_->game_id(), 460);
  Click(L"btn_install", 50);
  // The game id takes 36 pixels, the install row goes away.
  EXPECT_EQ(Height(), kSetupHeight - 36 - kInstallRowHeight);
  EXPECT_EQ(Page(), 1);
  EXPECT_NE(window_->update_module(), nullptr);
  EXPECT_EQ(window_->state().install_dir, L"D:\\凯摩网络\\凯摩岚途");
  ASSERT_TRUE(platform::RunUntilForTesting([&] { return window_->completed_bytes() > 0; }, 20000));
  // Look at the page once the bubble rides on the bar, and again during the installation.
  bool shot_download = false, shot_install = false;
  const uintptr_t shots = platform::SetTimer(nullptr, 0, 20, [&](uintptr_t) {
    const int32_t width = window_->state().last_drawn_width;
    if (!shot_download && width > 100 && !window_->state().md5_phase) {
      shot_download = true;
      Screenshot("installer_progress_download");
    }
    if (!shot_install && window_->state().install_progress.load() > 200) {
      shot_install = true;
      Screenshot("installer_progress_install");
    }
  });
  ASSERT_TRUE(RunUntilClosed(60000));
  platform::KillTimer(nullptr, shots);
  const fs::path dir = world_->Host(L"D:\\凯摩网络\\凯摩岚途");
  EXPECT_TRUE(fs::exists(dir / "KelmoLauncher.exe"));
  EXPECT_TRUE(fs::exists(dir / "preference.ini"));
  EXPECT_GE(window_->state().install_progress.load(), kInstallProgressEnd);
}

TEST_F(WindowFlow, ProgressPageIs36PixelsShorterWithAGameId) {
  struct Case {
    const wchar_t* resource;  // string-table game id
    int height;               // of the progress page
    const wchar_t* advert;    // picture of the progress page
  };
  const Case cases[] = {
      {L"0", kSetupHeight - kInstallRowHeight, L"file='ad00.png'"},
      {L"460", kSetupHeight - 36 - kInstallRowHeight, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.resource));
    TearDown();
    SetUp();
    platform::SetResourceStringForTesting(platform::kStringGameId, std::wstring(c.resource));
    world_->WriteLocalConfig("2");
    world_->ServeConfiguration();
    world_->server().Stop();  // the package comes slowly: the page stays up
    world_->server().AddLocation({.match = "/kxinstaller.exe", .limit_rate = "1m"});
    world_->server().Start();
    Open();
    Click(L"btn_install", 50);
    EXPECT_EQ(Page(), 1);
    EXPECT_EQ(Height(), c.height);
    CControlUI* advert = window_->FindControl(L"change_ad");
    EXPECT_EQ(advert->GetBkImage(), c.advert);
    if (*c.advert) {
      EXPECT_NE(window_->GetPaintManager().GetImage("ad00.png", advert), nullptr);
    }
    ASSERT_TRUE(platform::RunUntilForTesting([&] { return window_->state().last_drawn_width > 60; },
                                             20000));
    Screenshot(std::string("installer_progress_game_id_") + platform::WideToUtf8(c.resource));
  }
}

TEST_F(WindowFlow, TypedDirectoryBesideAnOutdatedInstallationKeepsTheUsersFiles) {
  // An outdated launcher installed in C:\凯摩岚途 and running from there.
  const std::wstring found = L"C:\\凯摩岚途";
  const fs::path found_host = world_->Host(found);
  fs::create_directories(found_host);
  fs::copy_file(MD_STANDIN_LAUNCHER, found_host / "KelmoLauncher.exe");
  mdtest::WriteFileBytes(found_host / "qlupdate.ini", "[Setting]\r\nVersion=2.1.700\r\n");
  mdtest::WriteFileBytes(found_host / "GameSettings.ini", "old");
  InstallState record;
  record.install_dir = found;
  RecordInstallLocation(record);
  // A folder of the user's own.
  const fs::path games = world_->Host(L"D:\\Games");
  mdtest::WriteFileBytes(games / "bin" / "keep.txt", "mine");
  mdtest::WriteFileBytes(games / "GameSettings.ini", "mine");

  const std::string display = std::getenv("DISPLAY");
  world_->SetEnv("DISPLAY", "");  // no window of its own on the test's screen
  world_->SetEnv("MD_STANDIN_MAX_SECONDS", "120");
  auto old_launcher = platform::CreateProcess(found + L"\\KelmoLauncher.exe", L"old", L"");
  world_->SetEnv("DISPLAY", display);
  world_->SetEnv("MD_STANDIN_MAX_SECONDS", "3");
  ASSERT_TRUE(old_launcher);

  world_->WriteLocalConfig("2");
  world_->ServeConfiguration();
  Open();
  ASSERT_TRUE(window_->state().existing_install);
  Click(L"btn_free");
  TypeInto(L"edit_input", "D:\\Games");
  EXPECT_EQ(window_->state().install_dir, L"D:\\Games");
  Screenshot("installer_typed_directory");
  Click(L"btn_install", 50);
  ASSERT_TRUE(RunUntilClosed(60000));

  EXPECT_TRUE(old_launcher->Wait(5000, nullptr)) << "the outdated launcher is stopped";
  EXPECT_EQ(mdtest::ReadFileBytes(games / "bin" / "keep.txt"), "mine");
  EXPECT_EQ(mdtest::ReadFileBytes(games / "GameSettings.ini"), "mine");
  EXPECT_TRUE(fs::exists(games / "KelmoLauncher.exe"));
  EXPECT_TRUE(fs::exists(found_host / "KelmoLauncher.exe"));
  EXPECT_EQ(mdtest::ReadFileBytes(found_host / "GameSettings.ini"), "old");
}

TEST_F(WindowFlow, UnreachableConfigurationShowsOneErrorBoxThatProgressCloses) {
  world_->WriteLocalConfig("2");
  world_->server().Stop();  // nothing answers at the configuration URL
  // Once it is back, the package takes a few seconds, so that progress is reported (nginx
  // sends the first second's worth of each block request at once).
  world_->server().AddLocation({.match = "/kxinstaller.exe", .limit_rate = "1m"});
  Open();
  // The box runs its own loop, so the checks run from a timer that keeps ticking inside it.
  int stage = 0;
  int boxes_first = -1, boxes_second = -1, boxes_after = -1;
  bool open_at_second_error = false;
  const uintptr_t poll = platform::SetTimer(nullptr, 0, 100, [&](uintptr_t id) {
    if (stage == 0 && window_->error_box_open()) {
      stage = 1;
      Screenshot("installer_error_box");
      boxes_first = VisibleWindows(kPromptTitle);
    } else if (stage == 1 && window_->download_error_count() >= 2) {
      stage = 2;
      // The automatic retry failed again while the box is open.
      open_at_second_error = window_->error_box_open();
      boxes_second = VisibleWindows(kPromptTitle);
      world_->ServeConfiguration();
      world_->server().Start();
    } else if (stage == 2 && window_->completed_bytes() > 0 && !window_->error_box_open()) {
      stage = 3;
      boxes_after = VisibleWindows(kPromptTitle);
    } else if (stage == 3 && boxes_after != 0) {
      boxes_after = VisibleWindows(kPromptTitle);  // the X server may unmap the box a moment later
    } else if (stage == 3 && window_->state().last_drawn_width > 150 &&
               !window_->state().md5_phase) {
      stage = 4;  // only to look at the page while the bubble rides on the bar
      Screenshot("installer_progress_download");
      platform::KillTimer(nullptr, id);
    }
  });
  Click(L"btn_install", 50);
  ASSERT_TRUE(RunUntilClosed(120000)) << "stage " << stage;
  platform::KillTimer(nullptr, poll);
  EXPECT_GE(stage, 3);
  EXPECT_EQ(boxes_first, 1);
  EXPECT_TRUE(open_at_second_error);
  EXPECT_EQ(boxes_second, 1);
  EXPECT_EQ(boxes_after, 0);
  EXPECT_TRUE(fs::exists(world_->Host(L"D:\\凯摩网络\\凯摩岚途") / "KelmoLauncher.exe"));
}

TEST_F(WindowFlow, CorruptPackageBoxDownloadsAgainOrQuits) {
  // "重新下载" on the first corrupt-package box downloads again; "退出安装" on the second ends
  // the run with nothing installed.
  world_->WriteLocalConfig("2");
  world_->ServeConfiguration("00000000000000000000000000000000");
  Open();
  ClickBoxesLater({{kPromptTitle, kOkBesideCancel},  // "重新下载"
                   {kPromptTitle, kCancel}});        // "退出安装" on the next one
  Click(L"btn_install", 50);
  ASSERT_TRUE(RunUntilClosed(90000));
  FinishDriver();
  EXPECT_EQ(driver_status_, 0);
  int configs = 0;
  for (const auto& e : world_->server().AccessLog()) configs += e.uri == "/kxminiinstall.txt";
  EXPECT_GE(configs, 2) << "the second box comes from a second download";
  EXPECT_FALSE(fs::exists(world_->Host(L"D:\\凯摩网络\\凯摩岚途") / "KelmoLauncher.exe"));
}

TEST_F(WindowFlow, ExitConfirmationCancelKeepsTheWindowAndCloseWhileOpenEndsIt) {
  world_->WriteLocalConfig("2");
  Open();
  ClickInBoxLater("退出安装", kCancel);
  Click(L"btn_close");
  FinishDriver();
  EXPECT_EQ(driver_status_, 0);
  EXPECT_TRUE(window_->IsCreated());
  EXPECT_FALSE(window_->exit_box_open());

  // Open it again and close the installer window from outside while it is open.
  const uintptr_t poll = platform::SetTimer(nullptr, 0, 50, [this](uintptr_t id) {
    if (!window_->exit_box_open()) return;
    platform::KillTimer(nullptr, id);
    Screenshot("installer_exit_box");
    platform::PostMessage(window_->GetHWND(), platform::kWmClose, 1, 0);
  });
  CControlUI* close = window_->FindControl(L"btn_close");
  window_->GetPaintManager().SendNotify(close, L"click");
  platform::KillTimer(nullptr, poll);
  EXPECT_FALSE(window_->exit_box_open());
  EXPECT_TRUE(RunUntilClosed(5000));
}

TEST(SecondInstance, ShowsTheNoticeBoxAndExitsZero) {
  if (!std::getenv("DISPLAY") || std::system("command -v xdotool >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "no X display or xdotool";
  }
  apptest::InstallWorld world;
  world.WriteLocalConfig("2");
  bool exists = false;
  auto first = platform::NamedMutex::Create(kSingleInstanceMutexName, &exists);
  ASSERT_TRUE(first && first->owns());
  const fs::path out = world.world().scratch() / "second.out";
  const fs::path program = world.Program();  // copied before any thread may fork
  std::thread driver([] { mdtest::ClickUntilClosed("提示信息", kLoneOk); });
  const int status = apptest::RunProgram(program, "", out, 30);
  driver.join();
  EXPECT_EQ(status, 0) << mdtest::ReadFileBytes(out);
  EXPECT_FALSE(fs::exists(world.LogDir()));
}

}  // namespace
