// Real windows on an X server (the test command runs the suite under Xvfb), driven from the
// outside by xdotool: message box buttons, closing from outside, a timer during a modal run,
// dragging by the caption, typing into the edit. Skipped without a display.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

#include "platform/message_loop.h"
#include "tests/support/xdotool_driver.h"
#include "tests/toolkit/toolkit_test_util.h"
#include "toolkit/container_ui.h"
#include "toolkit/edit_ui.h"
#include "toolkit/ui_text.h"
#include "toolkit/window_backend.h"
#include "toolkit/window_impl_base.h"
#include "ui/message_box.h"

namespace {

// How long any one window test may take before its window is closed with kGaveUp.
constexpr uint32_t kGuardMs = 20000;
// Result used by Guard. It differs from the 1 and 2 that buttons give, so a hung test fails its
// result check instead of hanging the suite.
constexpr int kGaveUp = 99;

// Fixture for tests that open real windows. Every test either skips in SetUp or may start one
// driver thread, which TearDown joins. Destroying a joinable std::thread terminates the process.
class RealWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    // Short-circuits, so InitToolkitDisplay is not tried when DISPLAY is unset.
    if (!std::getenv("DISPLAY") || !InitToolkitDisplay()) GTEST_SKIP() << "no X display";
    if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool missing";
  }
  void TearDown() override {
    if (driver_.joinable()) driver_.join();
  }

  // Runs `xdotool <then>` on a helper thread (the main thread runs the window) once the visible
  // window titled `title` is up; the "%1" in `then` names that window.
  void Drive(const std::string& title, std::string then) {
    // `then` is captured by value and the lambda is `mutable` so it can be edited in place. Only
    // the first "%1" is replaced, and every command passed here has one.
    driver_ = std::thread([this, title, then]() mutable {
      const std::string id = mdtest::FindWindow(title);
      if (!id.empty()) then.replace(then.find("%1"), 2, id);
      // When the window is not found, xdotool is not run and the status stays at -1, which fails
      // the status check. driver_done_ is set after the status, and with sequentially consistent
      // atomics, a reader that sees done also sees the status.
      driver_status_ = id.empty() ? -1 : std::system(("xdotool " + then).c_str());
      driver_done_ = true;
    });
  }

  // Closes `window` with kGaveUp if the test hangs.
  static uintptr_t Guard(WindowImplBase* window) {
    // The timer kills itself before closing, so it fires at most once. Callers kill it right after
    // ShowModal returns, so it never fires at a window that is gone.
    return platform::SetTimer(nullptr, 0, kGuardMs, [window](uintptr_t id) {
      platform::KillTimer(nullptr, id);
      window->Close(kGaveUp);
    });
  }

  std::thread driver_;
  std::atomic<bool> driver_done_{false};
  std::atomic<int> driver_status_{-1};
};

// The title is also used as the window title, which is how Drive finds each box.
struct ClickCase {
  const char* title;
  int x, y;  // in the box (280 x 115)
  int result;
};

TEST_F(RealWindow, MessageBoxButtonsGiveTheirResults) {
  // btn_ok 140..200, btn_cancel 210..270 (y 81..106), btn_close 255..280 (y 0..23).
  for (const ClickCase& c : {ClickCase{"box-ok", 170, 93, 1}, ClickCase{"box-cancel", 240, 93, 2},
                             ClickCase{"box-close", 267, 11, 2}}) {
    SCOPED_TRACE(c.title);
    // Each case opens its own box with its own title.
    CMsgBoxDlg* box =
        CreateMessageBox(nullptr, UiFromUtf8(c.title), L"是否退出安装？", L"", L"", L"");
    ASSERT_NE(box, nullptr);
    box->FindControl(L"hlt_btn_0")->SetVisible(true);
    driver_done_ = false;
    // Moves the pointer to (x, y) relative to the box. --sync waits until the pointer is there,
    // then after 0.2 s button 1 is clicked. For example, box-ok at (170, 93) lies inside btn_ok's
    // 140..200 by 81..106.
    Drive(c.title, "mousemove --window %1 --sync " + std::to_string(c.x) + " " +
                       std::to_string(c.y) + " sleep 0.2 click 1");
    uintptr_t guard = Guard(box);
    // Blocks on the main thread while the driver thread clicks, and the click's result ends the
    // run.
    int result = box->ShowModal();
    platform::KillTimer(nullptr, guard);
    // Joined before the next iteration calls Drive. Assigning a new thread to a joinable driver_
    // would terminate.
    driver_.join();
    EXPECT_EQ(driver_status_, 0);
    EXPECT_EQ(result, c.result);
  }
}

TEST_F(RealWindow, ModalRunKeepsTimersTickingAndCloseFromOutsideWins) {
  CMsgBoxDlg* box = CreateMessageBox(nullptr, L"box-outside", L"连接超时，请检查网络是否正常",
                                     L"重试", L"", L"code:1 type:2");
  ASSERT_NE(box, nullptr);
  int ticks = 0;
  CMsgBoxDlg* open_box = box;
  // Every 50 ms, and it closes the box with 2 on the tenth tick, about 500 ms in.
  uintptr_t timer = platform::SetTimer(nullptr, 0, 50, [&](uintptr_t) {
    if (++ticks == 10 && open_box) open_box->Close(2);
  });
  uintptr_t guard = Guard(box);
  int result = box->ShowModal();
  open_box = nullptr;
  platform::KillTimer(nullptr, timer);
  platform::KillTimer(nullptr, guard);
  EXPECT_EQ(result, 2);
  // Exactly 10: the run ends on the tenth tick, and the timer is killed before the loop turns
  // again, so no eleventh tick may be counted.
  EXPECT_EQ(ticks, 10);
}

TEST_F(RealWindow, DraggingTheCaptionMovesTheWindow) {
  CMsgBoxDlg* box = CreateMessageBox(nullptr, L"box-drag", L"drag me", L"", L"", L"");
  ASSERT_NE(box, nullptr);
  UiRect before = box->GetWindowRect();
  UiRect after;
  // Presses inside the caption band at (100, 12) and moves twice by (30, 20) before releasing, 60
  // by 40 in all. The pauses let each step reach the window.
  Drive("box-drag",
        "mousemove --window %1 --sync 100 12 sleep 0.2 mousedown 1 sleep 0.2 "
        "mousemove_relative --sync 30 20 sleep 0.2 mousemove_relative --sync 30 20 sleep 0.3 "
        "mouseup 1");
  // Waits on the loop until the driver thread has finished, then reads the rectangle while the box
  // still exists and ends the run with 1.
  uintptr_t poll = platform::SetTimer(nullptr, 0, 50, [&](uintptr_t) {
    if (!driver_done_) return;
    after = box->GetWindowRect();
    box->Close(1);
  });
  uintptr_t guard = Guard(box);
  int result = box->ShowModal();
  platform::KillTimer(nullptr, poll);
  platform::KillTimer(nullptr, guard);
  driver_.join();
  ASSERT_EQ(result, 1);
  // The window moves exactly by the pointer's total travel.
  EXPECT_EQ(after.left - before.left, 60);
  EXPECT_EQ(after.top - before.top, 40);
  // The width stays 280, so the drag moved the box without resizing it.
  EXPECT_EQ(after.width(), 280);
}

// Installer window whose InitWindow opens the about_free panel, so edit_input is on screen. Notify
// records each text edit_input reports and closes with 1 once the text reaches D:\games, which
// ends the ShowModal run.
class EditWindow : public WindowImplBase {
 public:
  std::wstring GetWindowClassName() const override { return L"InstallPackages"; }
  std::wstring GetSkinFile() const override { return L"InstallPackages.xml"; }
  void InitWindow() override {
    about_free_ = FindControl(L"about_free");
    about_free_->SetVisible(true);
    // Keeps the window's position and sets it to 540 by 434 + 86 = 520, 86 rows more than the 434
    // this window is left with when the panel is not opened.
    SetWindowPos(GetWindowRect().left, GetWindowRect().top, 540, 434 + 86);
  }
  void Notify(TNotifyUI& msg) override {
    if (msg.type == L"textchanged" && msg.sender && msg.sender->GetName() == L"edit_input") {
      changes.push_back(msg.sender->GetText());
      if (msg.sender->GetText() == L"D:\\games") Close(1);
    }
    WindowImplBase::Notify(msg);
  }
  CControlUI* about_free_ = nullptr;
  std::vector<std::wstring> changes;
};

TEST_F(RealWindow, TypingIntoTheEditRaisesTextChanged) {
  EditWindow w;
  ASSERT_TRUE(w.Create(nullptr, L"installer-edit"));
  w.CenterWindow();
  // edit_input sits at 16,329 .. 437,358 with the panel open.
  Drive("installer-edit",
        "mousemove --window %1 --sync 200 343 sleep 0.2 click 1 sleep 0.3 type --delay 60 "
        "'D:\\games'");
  uintptr_t guard = Guard(&w);
  int result = w.ShowModal();
  platform::KillTimer(nullptr, guard);
  driver_.join();
  EXPECT_EQ(result, 1);
  ASSERT_FALSE(w.changes.empty());
  EXPECT_EQ(w.changes.front(), L"D");
  EXPECT_EQ(w.changes.back(), L"D:\\games");
  EXPECT_EQ(w.FindControl(L"edit_input")->GetText(), L"D:\\games");
}

}  // namespace

namespace {

// The installer skin with only the base handling.
class PlainInstallerWindow : public WindowImplBase {
 public:
  std::wstring GetWindowClassName() const override { return L"InstallPackages"; }
  std::wstring GetSkinFile() const override { return L"InstallPackages.xml"; }
};

// The size X gives the window, as "WxH", read with xdotool.
std::string XGeometry(const std::string& title) {
  // Empty when the window is not found or when xdotool's output has no "Geometry: " line.
  const std::string id = mdtest::FindWindow(title);
  if (id.empty()) return "";
  std::string out;
  if (FILE* p = popen(("xdotool getwindowgeometry " + id).c_str(), "r")) {
    char buf[256];
    while (fgets(buf, sizeof(buf), p)) out += buf;
    pclose(p);
  }
  size_t at = out.find("Geometry: ");
  if (at == std::string::npos) return "";
  // Takes the text after the 10-character "Geometry: " up to the end of that line. For example, "
  // Geometry: 540x350\n" gives "540x350".
  return out.substr(at + 10, out.find('\n', at) - at - 10);
}

TEST_F(RealWindow, HoverAndResizeReachTheRealWindow) {
  PlainInstallerWindow w;
  ASSERT_TRUE(w.Create(nullptr, L"installer-hover"));
  w.CenterWindow();
  CControlUI* install = w.FindControl(L"btn_install");
  ASSERT_NE(install, nullptr);
  std::string shrunk;
  bool was_hot = false;
  // btn_install: 180..360 x 376..421.
  Drive("installer-hover", "mousemove --window %1 --sync 270 398");
  int step = 0;
  // A three-step poll on the main thread. Step 0 waits until the driver has finished and the
  // toolkit sees the button hot, then shrinks the window. Step 1 reads X's geometry one tick (50
  // ms) later. Step 2 does nothing, so Close runs only once.
  uintptr_t poll = platform::SetTimer(nullptr, 0, 50, [&](uintptr_t) {
    if (step == 0 && driver_done_ && install->IsHot()) {
      was_hot = true;
      step = 1;
      // The install click's shrink: the install row goes, the window follows.
      UiRect rc = w.GetWindowRect();
      // 84 rows off the window's height: 434 - 84 = 350 for this layout.
      w.SetWindowPos(rc.left, rc.top, rc.width(), rc.height() - 84);
      w.ShowWindow(true);
    } else if (step == 1) {
      step = 2;
      shrunk = XGeometry("installer-hover");
      w.Close(1);
    }
  });
  uintptr_t guard = Guard(&w);
  int result = w.ShowModal();
  platform::KillTimer(nullptr, poll);
  platform::KillTimer(nullptr, guard);
  driver_.join();
  EXPECT_EQ(result, 1);
  EXPECT_TRUE(was_hot);
  // X must report the new size: 540 wide and 434 - 84 = 350 high.
  EXPECT_EQ(shrunk, "540x350");
}

}  // namespace
