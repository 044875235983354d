// Offscreen renders checked at the pixels that matter: pictures at their rectangles, picture
// parts, nine-slice corners, the progress bar's width from a picture string, hidden controls,
// text inside its padding, and the built-in skin's own pictures where the layout puts them.
#include <gtest/gtest.h>

#include "tests/toolkit/toolkit_test_util.h"
#include "toolkit/container_ui.h"
#include "toolkit/label_ui.h"
#include "toolkit/offscreen_render.h"
#include "toolkit/paint_manager_ui.h"
#include "toolkit/progress_ui.h"

namespace {

using toolkit_test::FixtureSkin;
using toolkit_test::Hex;
using toolkit_test::Near;

constexpr uint32_t kRed = 0xFFFF0000;
constexpr uint32_t kGreen = 0xFF00FF00;
constexpr uint32_t kBlue = 0xFF0000FF;
constexpr uint32_t kWhite = 0xFFFFFFFF;

class RenderFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // 9x9: a 3-pixel red frame corner, green edges, blue middle.
    skin_.AddPicture("nine.png", 9, 9, [](int x, int y) {
      bool edge_x = x < 3 || x >= 6;
      bool edge_y = y < 3 || y >= 6;
      if (edge_x && edge_y) return kRed;
      if (edge_x || edge_y) return kGreen;
      return kBlue;
    });
    // 30x10: red left part (0..9), green right part.
    skin_.AddPicture("strip.png", 30, 10, [](int x, int) { return x < 10 ? kRed : kGreen; });
  }

  CairoSurfacePtr Render(const std::string& body, int w = 100, int h = 60) {
    skin_.AddText("t.xml", "<Window size=\"" + std::to_string(w) + "," + std::to_string(h) +
                               "\"><VerticalLayout bkcolor=\"#FFFFFFFF\">" + body +
                               "</VerticalLayout></Window>");
    archive_ = skin_.Open();
    manager_ = std::make_unique<CPaintManagerUI>();
    EXPECT_TRUE(manager_->LoadLayout(*archive_, "t.xml"));
    return RenderWindow(*manager_, false);
  }

  FixtureSkin skin_;
  std::unique_ptr<CSkinArchive> archive_;
  std::unique_ptr<CPaintManagerUI> manager_;
};

TEST_F(RenderFixture, PictureDrawnAtItsDestWithinTheControl) {
  auto img = Render(
      R"(<Control float="true" pos="10,10,90,50" bkimage="file='strip.png' dest='20,5,50,15'"/>)");
  // dest is relative to the control: 30..60 x 15..25 in the window.
  EXPECT_EQ(PixelAt(img.get(), 31, 16), kRed);
  EXPECT_EQ(PixelAt(img.get(), 58, 24), kGreen);
  for (auto [x, y] : {std::pair{29, 20}, {61, 20}, {45, 14}, {45, 26}}) {
    EXPECT_EQ(PixelAt(img.get(), x, y), kWhite) << x << "," << y;
  }
}

TEST_F(RenderFixture, SourcePartOnlyIsDrawn) {
  // source 10..30 is the green part; stretched over the whole 40x10 control.
  auto img = Render(
      R"(<Control float="true" pos="0,0,40,10" bkimage="file='strip.png' source='10,0,30,10'"/>)");
  for (int x = 0; x < 40; x += 3) EXPECT_EQ(PixelAt(img.get(), x, 5), kGreen) << x;
}

TEST_F(RenderFixture, NineSliceKeepsCornersAndStretchesTheMiddle) {
  auto sliced = Render(
      R"(<Control float="true" pos="0,0,30,30" bkimage="file='nine.png' corner='3,3,3,3'"/>)");
  EXPECT_EQ(PixelAt(sliced.get(), 1, 1), kRed);
  EXPECT_EQ(PixelAt(sliced.get(), 28, 28), kRed);
  EXPECT_EQ(PixelAt(sliced.get(), 28, 1), kRed);
  EXPECT_EQ(PixelAt(sliced.get(), 15, 1), kGreen);  // top edge
  EXPECT_EQ(PixelAt(sliced.get(), 1, 15), kGreen);  // left edge
  EXPECT_EQ(PixelAt(sliced.get(), 5, 5), kBlue);    // the corner stays 3 pixels
  EXPECT_EQ(PixelAt(sliced.get(), 15, 15), kBlue);
  // Without corners the same picture stretches as one piece: the red corner grows.
  auto stretched = Render(R"(<Control float="true" pos="0,0,30,30" bkimage="nine.png"/>)");
  EXPECT_EQ(PixelAt(stretched.get(), 5, 5), kRed);
}

TEST_F(RenderFixture, CenteredPictureKeepsItsSize) {
  auto img =
      Render(R"(<Control float="true" pos="0,0,29,29" bkimage="file='nine.png' align='center'"/>)");
  // 9x9 in the middle of 29x29: 10..19.
  EXPECT_EQ(PixelAt(img.get(), 10, 10), kRed);
  EXPECT_EQ(PixelAt(img.get(), 14, 14), kBlue);
  EXPECT_EQ(PixelAt(img.get(), 9, 14), kWhite);
  EXPECT_EQ(PixelAt(img.get(), 19, 14), kWhite);
}

TEST_F(RenderFixture, HiddenControlIsNotDrawnUntilShown) {
  auto hidden = Render(
      R"(<Control name="box" float="true" pos="10,10,20,20" bkcolor="#FFFF0000" visible="false"/>)");
  EXPECT_EQ(PixelAt(hidden.get(), 15, 15), kWhite);
  manager_->FindControl(L"box")->SetVisible(true);
  auto shown = RenderWindow(*manager_, false);
  EXPECT_EQ(PixelAt(shown.get(), 15, 15), kRed);
}

TEST_F(RenderFixture, HiddenContainerHidesItsChildren) {
  auto img = Render(R"(<HorizontalLayout name="row" height="30" visible="false">
                         <Control float="true" pos="0,0,20,20" bkcolor="#FF0000FF"/></HorizontalLayout>)");
  EXPECT_EQ(PixelAt(img.get(), 5, 5), kWhite);
}

TEST_F(RenderFixture, TextStaysInsideItsPadding) {
  auto img = Render(
      R"(<Label float="true" pos="0,0,100,30" textpadding="20,0,0,0" textcolor="#FF000000" text="WWWWWWWWWWWWWW 测试文字"/>)");
  int dark_in_padding = 0;
  int dark_after = 0;
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 100; ++x) {
      uint32_t p = PixelAt(img.get(), x, y);
      bool dark = (p & 0xFF) < 128;
      if (dark && x < 20) ++dark_in_padding;
      if (dark && x >= 20) ++dark_after;
    }
  }
  EXPECT_EQ(dark_in_padding, 0);
  EXPECT_GT(dark_after, 20);
  // Centred text keeps both sides clear when it fits.
  auto centred = Render(R"(<Label float="true" pos="0,0,100,30" align="center" text="AB"/>)");
  int leftmost = 100;
  int rightmost = -1;
  for (int y = 0; y < 30; ++y) {
    for (int x = 0; x < 100; ++x) {
      if ((PixelAt(centred.get(), x, y) & 0xFF) < 128) {
        leftmost = std::min(leftmost, x);
        rightmost = std::max(rightmost, x);
      }
    }
  }
  ASSERT_GE(rightmost, 0);
  EXPECT_NEAR((leftmost + rightmost) / 2.0, 50, 3);
}

TEST_F(RenderFixture, ProgressFollowsValueOrTheDestOfItsPictureString) {
  auto img = Render(
      R"(<Progress name="bar" float="true" pos="0,10,100,16" bkcolor="#FFFFFFFF" max="100" value="25"
                         foreimage="strip.png"/>)");
  EXPECT_NE(PixelAt(img.get(), 20, 12), kWhite);
  EXPECT_EQ(PixelAt(img.get(), 30, 12), kWhite);
  auto* bar = dynamic_cast<CProgressUI*>(manager_->FindControl(L"bar"));
  ASSERT_NE(bar, nullptr);
  // The program's form: the width is written into dest, the value follows.
  bar->SetForeImage(L" file='strip.png' source='10,0,30,10'  dest='0,0,70,6' ");
  bar->SetValue(70);
  auto after = RenderWindow(*manager_, false);
  EXPECT_EQ(PixelAt(after.get(), 0, 12), kGreen);
  EXPECT_EQ(PixelAt(after.get(), 69, 15), kGreen);
  EXPECT_EQ(PixelAt(after.get(), 70, 12), kWhite);
  EXPECT_EQ(PixelAt(after.get(), 69, 9), kWhite);  // nothing above the bar
}

// The real skin: the installer's pictures where its layout puts them.
TEST(BuiltInSkinRender, InstallerPicturesAndProgressBar) {
  CPaintManagerUI m;
  ASSERT_TRUE(m.LoadLayout(toolkit_test::BuiltInSkin(), "InstallPackages.xml"));
  auto page0 = RenderWindow(m, false);
  // bg1.png covers 0..313 and is dark blue at the top-left; the row below is white.
  uint32_t bg = PixelAt(page0.get(), 3, 200);
  EXPECT_LT((bg >> 16) & 0xFF, 0x80) << Hex(bg);
  EXPECT_EQ(PixelAt(page0.get(), 3, 320), kWhite);
  // The ticked box (02.png) at 16,325 is drawn in the accent colour in the middle...
  uint32_t tick_bg = PixelAt(page0.get(), 17, 326);
  EXPECT_TRUE(Near(tick_bg, 0xFF00AAFF, 40)) << Hex(tick_bg);
  // ...and 01.png (white box) after clearing it.
  dynamic_cast<COptionUI*>(m.FindControl(L"opt_agree"))->Selected(false);
  auto cleared = RenderWindow(m, false);
  EXPECT_EQ(PixelAt(cleared.get(), 20, 332), kWhite);

  m.SetClientSize(540, 350);
  dynamic_cast<CTabLayoutUI*>(m.FindControl(L"tb_main"))->SelectItem(1);
  auto* bar = dynamic_cast<CProgressUI*>(m.FindControl(L"pro_InstallProgress"));
  ASSERT_NE(bar, nullptr);
  auto empty = RenderWindow(m, false);
  EXPECT_EQ(PixelAt(empty.get(), 10, 347), kWhite);
  bar->SetForeImage(L" file='progress_fore.png' source='0,10,470,16'  dest='0,0,243,6' ");
  bar->SetValue(243);
  auto filled = RenderWindow(m, false);
  for (int x : {0, 120, 242}) EXPECT_NE(PixelAt(filled.get(), x, 347), kWhite) << x;
  EXPECT_EQ(PixelAt(filled.get(), 243, 347), kWhite);
  EXPECT_EQ(PixelAt(filled.get(), 400, 347), kWhite);
}

TEST(BuiltInSkinRender, MessageBoxTitleBarAndShadow) {
  CPaintManagerUI m;
  ASSERT_TRUE(m.LoadLayout(toolkit_test::BuiltInSkin(), "MessageBox.xml"));
  auto plain = RenderWindow(m, false);
  EXPECT_EQ(cairo_image_surface_get_width(plain.get()), 280);
  EXPECT_EQ(PixelAt(plain.get(), 150, 2), 0xFF00396Au);  // title bar colour
  auto framed = RenderWindow(m, true);
  EXPECT_EQ(cairo_image_surface_get_width(framed.get()), 290);
  EXPECT_EQ(cairo_image_surface_get_height(framed.get()), 125);
  // Shadow: translucent next to the window, clear at the outer edge; the client at 5,4.
  uint32_t near_edge = PixelAt(framed.get(), 150, 4 + 115 + 1);
  EXPECT_GT(near_edge >> 24, 0u);
  EXPECT_LT(near_edge >> 24, 0xFFu);
  EXPECT_EQ(PixelAt(framed.get(), 150, 124) >> 24, 0u);
  EXPECT_EQ(PixelAt(framed.get(), 150, 6), 0xFF00396Au);
}

}  // namespace
