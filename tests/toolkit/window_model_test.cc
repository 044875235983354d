// Windows without a display (as in silent runs): notifications with their senders, clicks,
// per-control timers, btn_min, and message boxes run modally and closed by their buttons or
// from outside, all on the platform's message loop.
#include <gtest/gtest.h>

#include <vector>

#include "platform/message_loop.h"
#include "tests/toolkit/toolkit_test_util.h"
#include "toolkit/edit_ui.h"
#include "toolkit/label_ui.h"
#include "toolkit/offscreen_render.h"
#include "toolkit/window_impl_base.h"
#include "ui/message_box.h"

namespace {

// One recorded notification. The sender is stored by name and is empty when the notification has
// no sender. wparam is kept so the timer test can check the timer id on each entry.
struct Seen {
  std::wstring type;
  std::wstring sender;
  uintptr_t wparam;
};

// Window over any skin that appends every notification to `seen` and then runs the optional
// `on_notify` hook and the base handling, so default behaviour such as btn_min minimising still
// happens. final_messages counts how many times OnFinalMessage arrived.
class RecordingWindow : public WindowImplBase {
 public:
  explicit RecordingWindow(std::wstring skin) : skin_(std::move(skin)) {}
  std::wstring GetWindowClassName() const override { return L"RecordingWindow"; }
  std::wstring GetSkinFile() const override { return skin_; }
  void Notify(TNotifyUI& msg) override {
    // Recording comes before the hook and the base handler, so whatever they do, the notification
    // is already in `seen`.
    seen.push_back({msg.type, msg.sender ? msg.sender->GetName() : L"", msg.wparam});
    if (on_notify) on_notify(msg);
    WindowImplBase::Notify(msg);
  }
  void OnFinalMessage() override { final_messages++; }
  // A notification counts only when both its type and its sender name match. A sender-less
  // notification matches only an empty sender name.
  int Count(const std::wstring& type, const std::wstring& sender) const {
    int n = 0;
    for (const Seen& s : seen) n += (s.type == type && s.sender == sender) ? 1 : 0;
    return n;
  }

  std::vector<Seen> seen;
  std::function<void(TNotifyUI&)> on_notify;
  int final_messages = 0;

 private:
  std::wstring skin_;
};

// The move comes first because hover is what marks a control hot before the press (see the hover
// check below). Press and release land on the same point, so the press and the release meet the
// same control.
void ClickAt(CPaintManagerUI& m, int x, int y) {
  m.OnMouseMove(x, y);
  m.OnButtonDown(x, y);
  m.OnButtonUp(x, y);
}

// Integer midpoint of the laid-out rectangle. For example, btn_install spanning 180..360 by
// 376..421 gives (270, 398).
UiPoint Center(CControlUI* c) {
  return {(c->GetPos().left + c->GetPos().right) / 2, (c->GetPos().top + c->GetPos().bottom) / 2};
}

// Each probe goes through the paint manager's mouse entry points, the same path real input takes.
// The option needs two clicks: the first is recorded as a click on opt_agree but leaves IsSelected
// false, and only the second turns it on.
TEST(WindowModel, ClicksReachTheWindowWithTheirSender) {
  RecordingWindow w(L"InstallPackages.xml");
  ASSERT_TRUE(w.Create(nullptr, L"installer"));
  CPaintManagerUI& m = w.GetPaintManager();
  auto* agree = dynamic_cast<COptionUI*>(w.FindControl(L"opt_agree"));
  ASSERT_NE(agree, nullptr);
  UiPoint a = Center(agree);
  ClickAt(m, a.x, a.y);
  EXPECT_EQ(w.Count(L"click", L"opt_agree"), 1);
  EXPECT_FALSE(agree->IsSelected());
  ClickAt(m, a.x, a.y);
  EXPECT_TRUE(agree->IsSelected());

  // Hover makes a button hot (its hot picture), leaving makes it normal again.
  CControlUI* install_button = w.FindControl(L"btn_install");
  UiPoint over = Center(install_button);
  // The normal image is taken before hovering so both images can be compared at the same point: 20
  // px in from the button's left edge and 15 px below its centre.
  auto normal = RenderWindow(m, false);
  m.OnMouseMove(over.x, over.y);
  EXPECT_TRUE(install_button->IsHot());
  auto hot = RenderWindow(m, false);
  EXPECT_NE(PixelAt(hot.get(), install_button->GetPos().left + 20, over.y + 15),
            PixelAt(normal.get(), install_button->GetPos().left + 20, over.y + 15));
  m.OnMouseLeave();
  EXPECT_FALSE(install_button->IsHot());

  // Pressed on one button and released on another: no click at all.
  UiPoint install = Center(w.FindControl(L"btn_install"));
  UiPoint free_button = Center(w.FindControl(L"btn_free"));
  // The press alone marks btn_install pushed. Releasing over a different control must not give a
  // click to either of them.
  m.OnButtonDown(install.x, install.y);
  EXPECT_TRUE(w.FindControl(L"btn_install")->IsPushed());
  m.OnButtonUp(free_button.x, free_button.y);
  EXPECT_EQ(w.Count(L"click", L"btn_install"), 0);
  EXPECT_EQ(w.Count(L"click", L"btn_free"), 0);
  // Clicks on empty background or hidden controls do nothing.
  ClickAt(m, 100, 200);
  ClickAt(m, 50, 330);  // where edit_input would be if the panel were open... it is not
  EXPECT_EQ(w.Count(L"click", L"edit_input"), 0);

  // A notification sent from code arrives like a real one.
  m.SendNotify(w.FindControl(L"btn_free"), L"click");
  // SendNotify goes straight to Notify, so the count for btn_free moves from 0 (after the release
  // on the wrong button) to 1.
  EXPECT_EQ(w.Count(L"click", L"btn_free"), 1);

  // btn_min minimises by the toolkit's default handling.
  EXPECT_FALSE(w.IsMinimized());
  UiPoint min = Center(w.FindControl(L"btn_min"));
  // No handler here reacts to btn_min; minimising comes from WindowImplBase::Notify, which
  // RecordingWindow::Notify always calls.
  ClickAt(m, min.x, min.y);
  EXPECT_TRUE(w.IsMinimized());
}

// SetText with the same text twice must still give two textchanged notifications, so no
// notification is held back for an unchanged value. OnTextTyped adds a third notification and
// leaves the typed text in the edit.
TEST(WindowModel, EditReportsEveryTextChange) {
  RecordingWindow w(L"InstallPackages.xml");
  ASSERT_TRUE(w.Create(nullptr, L"installer"));
  auto* edit = dynamic_cast<CEditUI*>(w.FindControl(L"edit_input"));
  ASSERT_NE(edit, nullptr);
  edit->SetText(L"D:\\凯摩岚途");
  edit->SetText(L"D:\\凯摩岚途");
  EXPECT_EQ(w.Count(L"textchanged", L"edit_input"), 2);
  edit->OnTextTyped(L"D:\\凯摩岚途x");
  EXPECT_EQ(w.Count(L"textchanged", L"edit_input"), 3);
  EXPECT_EQ(edit->GetText(), L"D:\\凯摩岚途x");
}

// Works on bare paint managers with no window. On the message box layout, y 34 is caption and y 35
// is not, so the caption band covers rows 0..34. Points over btn_close are excluded even inside
// that band.
TEST(WindowModel, CaptionAreaDragsOutsideButtons) {
  CPaintManagerUI m;
  ASSERT_TRUE(m.LoadLayout(toolkit_test::BuiltInSkin(), "MessageBox.xml"));
  EXPECT_TRUE(m.IsCaptionAt(100, 10));
  EXPECT_TRUE(m.IsCaptionAt(100, 34));
  EXPECT_FALSE(m.IsCaptionAt(100, 35));
  EXPECT_FALSE(m.IsCaptionAt(265, 10));  // btn_close
  CPaintManagerUI installer;
  ASSERT_TRUE(installer.LoadLayout(toolkit_test::BuiltInSkin(), "InstallPackages.xml"));
  // On the installer layout, a point near the bottom is still caption, yet btn_install is not, so
  // buttons are cut out of the draggable area.
  EXPECT_TRUE(installer.IsCaptionAt(100, 420));   // the whole window drags
  EXPECT_FALSE(installer.IsCaptionAt(270, 400));  // btn_install
}

// GetToolTipAt returns the tooltip of the control under the point. It is empty below the title
// buttons (y 30) and over btn_install, which has none.
TEST(WindowModel, ToolTipsOfTheTitleButtons) {
  CPaintManagerUI m;
  ASSERT_TRUE(m.LoadLayout(toolkit_test::BuiltInSkin(), "InstallPackages.xml"));
  EXPECT_EQ(m.GetToolTipAt(500, 10), L"最小化");
  EXPECT_EQ(m.GetToolTipAt(526, 10), L"关闭");
  EXPECT_EQ(m.GetToolTipAt(526, 30), L"");
  EXPECT_EQ(m.GetToolTipAt(270, 400), L"");
}

TEST(WindowModel, ControlTimerDeliversTimerNotificationsUntilKilled) {
  RecordingWindow w(L"InstallPackages.xml");
  ASSERT_TRUE(w.Create(nullptr, L"installer"));
  CControlUI* bar = w.FindControl(L"pro_InstallProgress");
  // Timer id 1 fires every 20 ms for the progress bar control. Its ticks arrive as "timer"
  // notifications sent by that control.
  ASSERT_TRUE(w.GetPaintManager().SetTimer(bar, 1, 20));
  // Waits at most 3000 ms of loop time for three ticks, which at 20 ms should take about 60 ms.
  EXPECT_TRUE(platform::RunUntilForTesting(
      [&] { return w.Count(L"timer", L"pro_InstallProgress") >= 3; }, 3000));
  for (const Seen& s : w.seen) {
    if (s.type == L"timer") {
      // Every timer notification carries the timer id in wparam.
      EXPECT_EQ(s.wparam, 1u);
    }
  }
  ASSERT_TRUE(w.GetPaintManager().KillTimer(bar, 1));
  int ticks = w.Count(L"timer", L"pro_InstallProgress");
  // 100 ms is five intervals, and none of them may add a tick once the timer is killed.
  platform::RunPendingForTesting(100);
  EXPECT_EQ(w.Count(L"timer", L"pro_InstallProgress"), ticks);
}

TEST(WindowModel, CloseEndsTheWindowWithOneFinalMessage) {
  RecordingWindow w(L"MessageBox.xml");
  ASSERT_TRUE(w.Create(nullptr, L"box"));
  platform::WindowHandle hwnd = w.GetHWND();
  EXPECT_TRUE(platform::IsWindow(hwnd));
  // OnFinalMessage is not checked right after Close. The loop is run until it arrives, and it must
  // arrive exactly once.
  EXPECT_TRUE(w.Close(1));
  platform::RunUntilForTesting([&] { return w.final_messages > 0; }, 2000);
  EXPECT_EQ(w.final_messages, 1);
  EXPECT_FALSE(platform::IsWindow(hwnd));
  // A second Close on the destroyed window returns false.
  EXPECT_FALSE(w.Close(1));
}

// A message box clicked through the same path as the mouse, from a timer inside its modal run.
int RunBoxAndClick(const wchar_t* button, bool show_cancel, int* ticks) {
  // -1 reports a failed creation and is kept apart from the results 1 and 2 that the cases expect.
  CMsgBoxDlg* box = CreateMessageBox(nullptr, L"提示信息", L"text", L"", L"", L"");
  if (!box) return -1;
  // hlt_btn_0 is the cell that holds the cancel button, so show_cancel decides whether btn_cancel
  // can be clicked. Every case below passes true.
  if (CControlUI* cell = box->FindControl(L"hlt_btn_0")) cell->SetVisible(show_cancel);
  *ticks = 0;
  // ShowModal blocks this function, so the click has to come from a timer running inside the modal
  // loop. It fires on the third tick, about 60 ms in, so the box is up first. Later ticks return
  // before touching the box.
  uintptr_t timer = platform::SetTimer(nullptr, 0, 20, [&, box, button](uintptr_t) {
    if (++*ticks != 3) return;
    CControlUI* c = box->FindControl(button);
    ClickAt(box->GetPaintManager(), Center(c).x, Center(c).y);
  });
  int result = box->ShowModal();  // the box is gone afterwards
  // The lambda captures the `ticks` parameter by reference, so the timer has to be killed here,
  // before this function returns and that parameter is gone.
  platform::KillTimer(nullptr, timer);
  return result;
}

TEST(MessageBoxModel, ButtonsGiveTheirResults) {
  struct Case {
    const wchar_t* button;
    int result;
  };
  // btn_ok gives 1, while btn_cancel and the title bar's btn_close both give 2.
  for (const Case& c : {Case{L"btn_ok", 1}, Case{L"btn_cancel", 2}, Case{L"btn_close", 2}}) {
    int ticks = 0;
    EXPECT_EQ(RunBoxAndClick(c.button, true, &ticks), c.result) << toolkit_test::Hex(0) << c.result;
    // At least three ticks shows that the result came from the timer's click and not from some
    // earlier end of the run.
    EXPECT_GE(ticks, 3);
  }
}

TEST(MessageBoxModel, ClosedFromOutsideGivesTheGivenResultAndTimersKeepTicking) {
  // A non-empty OK text relabels btn_ok, and the last argument fills lb_code. Cancel keeps its
  // default text, and the cancel cell stays hidden unless it is shown explicitly.
  CMsgBoxDlg* box = CreateMessageBox(nullptr, L"提示信息", L"连接超时，请检查网络是否正常", L"重试",
                                     L"", L"code:7 type:5");
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(box->FindControl(L"btn_ok")->GetText(), L"重试");
  EXPECT_EQ(box->FindControl(L"btn_cancel")->GetText(), L"取消");
  EXPECT_FALSE(box->FindControl(L"hlt_btn_0")->IsVisible());
  EXPECT_TRUE(box->FindControl(L"btn_close")->IsVisible());
  EXPECT_EQ(box->FindControl(L"lb_code")->GetText(), L"code:7 type:5");
  EXPECT_EQ(box->FindControl(L"lb_title")->GetText(), L"提示信息");
  EXPECT_EQ(box->GetWindowClassName(), L"kelmoim");
  int ticks = 0;
  CMsgBoxDlg* open_box = box;  // as the installer keeps it, cleared when the run returns
  // Closes with 2 on the fifth tick, about 100 ms in, while ShowModal is running. Checking
  // open_box keeps any later tick away from the box once the run has returned.
  uintptr_t timer = platform::SetTimer(nullptr, 0, 20, [&](uintptr_t) {
    if (++ticks == 5 && open_box) open_box->Close(2);
  });
  int result = box->ShowModal();
  // Cleared before the timer is killed, so no tick in between can reach the finished box.
  open_box = nullptr;
  platform::KillTimer(nullptr, timer);
  EXPECT_EQ(result, 2);
  // Five or more ticks shows that loop timers kept firing during the modal run.
  EXPECT_GE(ticks, 5);

  // Any result given from outside comes back.
  CMsgBoxDlg* other = CreateMessageBox(nullptr, L"c", L"t", L"", L"", L"");
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other->FindControl(L"btn_ok")->GetText(), L"确定");  // empty OK text keeps the default
  // Close comes before ShowModal here. The run still returns, and it returns the result given to
  // Close.
  other->Close(7);
  EXPECT_EQ(other->ShowModal(), 7);
}

}  // namespace
