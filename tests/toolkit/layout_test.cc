// The two windows of the built-in skin laid out as the installer expects: window attributes,
// and the rectangles of the named controls on each page and in each state.
#include <gtest/gtest.h>

#include "tests/toolkit/toolkit_test_util.h"
#include "toolkit/container_ui.h"
#include "toolkit/label_ui.h"
#include "toolkit/paint_manager_ui.h"
#include "toolkit/ui_text.h"

namespace {

using toolkit_test::BuiltInSkin;

// One row of an expectation table: the control name and the exact rectangle (left, top, right,
// bottom) that GetPos must return.
struct Expected {
  const wchar_t* name;
  UiRect pos;
};

// An ASSERT inside a void helper returns only from the helper. A missing control therefore skips
// the rest of the table while the calling test goes on. A mismatch prints the actual corners next
// to the expected ones.
void ExpectRects(CPaintManagerUI& m, std::initializer_list<Expected> table) {
  for (const Expected& e : table) {
    CControlUI* c = m.FindControl(e.name);
    ASSERT_NE(c, nullptr) << UiToUtf8(e.name);
    const UiRect& p = c->GetPos();
    EXPECT_EQ(p, e.pos) << UiToUtf8(e.name) << " at " << p.left << "," << p.top << "," << p.right
                        << "," << p.bottom;
  }
}

// messagebox.XML finds the same entry that other tests load as MessageBox.xml, which shows the
// lookup ignores case. An unknown name gives an empty optional, not an error.
TEST(SkinLayout, BuiltInArchiveHoldsBothLayouts) {
  EXPECT_TRUE(BuiltInSkin().Read("InstallPackages.xml").has_value());
  EXPECT_TRUE(BuiltInSkin().Read("messagebox.XML").has_value());  // names ignore case
  EXPECT_TRUE(BuiltInSkin().Read("shadow.png").has_value());
  EXPECT_FALSE(BuiltInSkin().Read("nothing.png").has_value());
}

TEST(SkinLayout, InstallerWindowAttributes) {
  // Constructed before LoadLayout, so every complaint raised while the layout is parsed goes into
  // its list rather than to the previous sink.
  toolkit_test::ErrorLines errors;
  CPaintManagerUI m;
  ASSERT_TRUE(m.LoadLayout(BuiltInSkin(), "InstallPackages.xml"));
  const UiWindowInfo& info = m.info();
  EXPECT_EQ(info.size, (UiSize{540, 434}));
  EXPECT_EQ(info.min_size, (UiSize{540, 434}));
  EXPECT_EQ(info.max_size, (UiSize{540, 514}));
  EXPECT_EQ(info.caption, (UiRect{0, 0, 0, 9999}));
  EXPECT_FALSE(info.bk_trans);
  EXPECT_EQ(info.shadow_image, L"shadow.png");
  EXPECT_EQ(info.shadow_corner, (UiRect{5, 4, 5, 6}));
  EXPECT_EQ(info.round_corner, (UiSize{2, 2}));
  struct FontCase {
    int id;
    const char* family;
    int size;
    bool bold;
  };
  for (const FontCase& f : {FontCase{0, "宋体", 12, false}, FontCase{1, "微软雅黑", 12, false},
                            FontCase{2, "微软雅黑", 17, true}, FontCase{3, "微软雅黑", 11, false},
                            FontCase{4, "微软雅黑", 8, false}}) {
    EXPECT_EQ(m.GetFont(f.id).family, f.family) << f.id;
    EXPECT_EQ(m.GetFont(f.id).size, f.size) << f.id;
    EXPECT_EQ(m.GetFont(f.id).bold, f.bold) << f.id;
  }
  // An id of -1 gives the same family as font 0.
  EXPECT_EQ(m.GetFont(-1).family, "宋体");
  // The whole built-in skin reads without a single complaint.
  EXPECT_TRUE(errors.lines().empty()) << errors.Dump();
}

TEST(SkinLayout, InstallerSetupPage) {
  CPaintManagerUI m;
  ASSERT_TRUE(m.LoadLayout(BuiltInSkin(), "InstallPackages.xml"));
  // Positions are not clipped to the client area. hlayout_install ends at 447 (363 plus its height
  // of 84), past the window bottom of 434, and VerticalLayoutUI2 is 570 wide in a 540-pixel
  // window.
  ExpectRects(m, {
                     {L"VerticalLayoutUI1", {0, 0, 540, 434}},
                     {L"tb_main", {0, 0, 540, 434}},
                     {L"vlt_install", {0, 0, 540, 434}},
                     {L"opt_agree", {16, 325, 98, 339}},
                     {L"btn_agreement", {102, 327, 174, 338}},
                     {L"btn_free", {444, 325, 521, 340}},
                     {L"lb_installtip", {16, 348, 416, 363}},
                     {L"hlayout_install", {0, 363, 540, 447}},
                     {L"btn_install", {180, 376, 360, 421}},
                     {L"VerticalLayoutUI2", {0, 0, 570, 33}},
                     {L"btn_min", {487, 0, 512, 23}},
                     {L"btn_close", {514, 0, 539, 23}},
                 });
  // The panel starts hidden but keeps its fixed height of 86, which becomes the shift applied to
  // the rows below once it is shown.
  CControlUI* panel = m.FindControl(L"about_free");
  ASSERT_NE(panel, nullptr);
  EXPECT_FALSE(panel->IsVisible());
  EXPECT_EQ(panel->GetFixedHeight(), 86);
  EXPECT_EQ(m.FindControl(L"hlayout_install")->GetFixedHeight(), 84);
  // edit_input is later shown on screen only because its panel is shown, so IsVisibleOnScreen
  // follows the visibility of its ancestors.
  EXPECT_FALSE(m.FindControl(L"edit_input")->IsVisibleOnScreen());

  // Opening the custom options panel pushes the rows below it down by its height.
  panel->SetVisible(true);
  // Each row below moves down by 86. opt_agree goes from 325 to 411, btn_install from 376 to 462,
  // and about_free spans 313 to 399.
  ExpectRects(m, {
                     {L"about_free", {0, 313, 540, 399}},
                     {L"edit_input", {16, 329, 437, 358}},
                     {L"btn_select", {436, 329, 520, 358}},
                     {L"lb_tip", {16, 372, 416, 390}},
                     {L"opt_agree", {16, 411, 98, 425}},
                     {L"btn_install", {180, 462, 360, 507}},
                 });
  EXPECT_TRUE(m.FindControl(L"edit_input")->IsVisibleOnScreen());

  // Controls the window looks up but the layout does not have.
  for (const wchar_t* absent : {L"lb_download", L"vlt_bk", L"btn_agreement1", L"opt_auto", L""}) {
    // The empty name is included so that FindControl(L"") cannot match an unnamed control.
    EXPECT_EQ(m.FindControl(absent), nullptr) << UiToUtf8(absent);
  }
  // dynamic_cast gives null if opt_agree is not a COptionUI; the ASSERT stops the test before that
  // null is used.
  auto* agree = dynamic_cast<COptionUI*>(m.FindControl(L"opt_agree"));
  ASSERT_NE(agree, nullptr);
  EXPECT_TRUE(agree->IsSelected());
  EXPECT_EQ(agree->GetText(), L"阅读并同意");
  EXPECT_EQ(m.FindControl(L"btn_install")->GetText(), L"安 装 岚 途");
  // The colour is compared as one 32-bit ARGB value, with alpha in the top byte.
  EXPECT_EQ(m.FindControl(L"btn_free")->GetTextColor(), 0xFF00AAFFu);
  EXPECT_EQ(m.FindControl(L"btn_min")->GetToolTip(), L"最小化");
  EXPECT_EQ(m.FindControl(L"btn_close")->GetToolTip(), L"关闭");
}

TEST(SkinLayout, InstallerProgressPageAfterShrinking) {
  CPaintManagerUI m;
  ASSERT_TRUE(m.LoadLayout(BuiltInSkin(), "InstallPackages.xml"));
  auto* tab = dynamic_cast<CTabLayoutUI*>(m.FindControl(L"tb_main"));
  ASSERT_NE(tab, nullptr);
  // The install click removes the install row: 434 - 84.
  m.SetClientSize(540, 350);
  // Index 2 is refused: SelectItem returns false and the selection stays at 1.
  EXPECT_TRUE(tab->SelectItem(1));
  EXPECT_FALSE(tab->SelectItem(2));
  EXPECT_EQ(tab->GetCurSel(), 1);
  // The progress bar's bottom of 350 equals the new client height, so positions are recomputed
  // against the size just set.
  ExpectRects(m, {
                     {L"change_ad", {0, 64, 540, 354}},
                     {L"lb_tip1", {0, 314, 28, 334}},
                     {L"lb_tip2", {0, 334, 8, 338}},
                     {L"pro_InstallProgress", {0, 344, 540, 350}},
                 });
  EXPECT_FALSE(m.FindControl(L"btn_install")->IsVisibleOnScreen());
  EXPECT_TRUE(m.FindControl(L"pro_InstallProgress")->IsVisibleOnScreen());
  // The bubble is placed in window coordinates and stays there relative to its strip.
  CControlUI* bubble = m.FindControl(L"lb_tip1");
  // With a height of 350 the bubble spans 316 to 339. After shrinking by 36 to 314 it becomes 280
  // to 303, and the progress bar moves from 344 to 308: both follow the client bottom.
  bubble->SetPos({186, 350 - 34, 214, 350 - 11});
  EXPECT_EQ(bubble->GetPos(), (UiRect{186, 316, 214, 339}));
  m.SetClientSize(540, 314);  // a game id shortens the window by 36 more
  EXPECT_EQ(bubble->GetPos(), (UiRect{186, 280, 214, 303}));
  EXPECT_EQ(m.FindControl(L"pro_InstallProgress")->GetPos(), (UiRect{0, 308, 540, 314}));
}

TEST(SkinLayout, MessageBox) {
  CPaintManagerUI m;
  ASSERT_TRUE(m.LoadLayout(BuiltInSkin(), "MessageBox.xml"));
  EXPECT_EQ(m.info().size, (UiSize{280, 115}));
  EXPECT_EQ(m.info().caption, (UiRect{0, 0, 0, 35}));
  EXPECT_EQ(m.info().shadow_corner, (UiRect{5, 4, 5, 6}));
  // This layout gives font 1 size 13, while the installer layout gives it 12, so each manager
  // holds the fonts of its own layout.
  EXPECT_EQ(m.GetFont(1).size, 13);
  ExpectRects(m, {
                     {L"lb_title", {5, 5, 258, 27}},
                     {L"btn_close", {255, 0, 280, 23}},
                     {L"hlt_tip_icon", {20, 42, 49, 71}},
                     {L"lb_text", {59, 46, 270, 71}},
                     {L"hlt_left_space", {0, 81, 140, 106}},
                     {L"lb_code", {10, 91, 140, 106}},
                     {L"btn_ok", {140, 81, 200, 106}},
                     {L"hlt_btn_0", {210, 81, 280, 106}},
                     {L"btn_cancel", {210, 81, 270, 106}},
                 });
  EXPECT_EQ(m.FindControl(L"lb_title")->GetText(), L"退出安装");
  EXPECT_EQ(m.FindControl(L"lb_text")->GetText(), L"是否退出安装？");
  EXPECT_EQ(m.FindControl(L"btn_ok")->GetText(), L"确定");
  EXPECT_EQ(m.FindControl(L"btn_cancel")->GetText(), L"取消");
  // Without Cancel the OK cell moves to the right end and the code line takes the rest.
  m.FindControl(L"hlt_btn_0")->SetVisible(false);
  // Hiding hlt_btn_0, which spans 210 to 280, moves btn_ok from 140–200 to 210–270 and widens
  // hlt_left_space from 140 to 210.
  ExpectRects(m, {
                     {L"btn_ok", {210, 81, 270, 106}},
                     {L"hlt_left_space", {0, 81, 210, 106}},
                 });
}

}  // namespace
