// mini_skin renders the built-in layouts offscreen with attributes set from the command line,
// and refuses what it cannot apply.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cstdlib>
#include <string>

#include "tests/support/temp_dir.h"
#include "toolkit/offscreen_render.h"

namespace {

// Path of the tool binary, taken from the MD_MINI_SKIN macro.
std::string Tool() { return MD_MINI_SKIN; }

// std::system returns a wait status, not the exit code. A tool killed by a signal gives -1 here,
// which cannot be mistaken for its own codes 1 and 2. The tool's stderr is discarded.
int RunTool(const std::string& args) {
  // The tool's own exit status is under test, not the leak checker's verdict on font caches.
  int status =
      std::system(("ASAN_OPTIONS=detect_leaks=0 " + Tool() + " " + args + " 2>/dev/null").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

CairoSurfacePtr Load(const std::filesystem::path& png) {
  // Cairo returns a surface carrying an error status instead of null when the file cannot be read,
  // so callers check cairo_surface_status.
  return CairoSurfacePtr(cairo_image_surface_create_from_png(png.c_str()));
}

TEST(MiniSkin, RendersTheProgressPageWithTheProgramsPictureString) {
  mdtest::TempDir dir("mini_skin");
  auto out = dir.path() / "progress.png";
  // Row 347 lies inside the progress bar's strip from 344 to 350. With a dest width of 100, pixel
  // 99 is filled and pixel 100 stays white.
  ASSERT_EQ(
      RunTool(
          "render InstallPackages.xml " + out.string() +
          " --size 540,350 --select tb_main=1"
          " --set \"pro_InstallProgress.foreimage= file='progress_fore.png' source='0,10,470,16'  "
          "dest='0,0,100,6' \""),
      0);
  auto img = Load(out);
  ASSERT_EQ(cairo_surface_status(img.get()), CAIRO_STATUS_SUCCESS);
  EXPECT_EQ(cairo_image_surface_get_width(img.get()), 540);
  EXPECT_EQ(cairo_image_surface_get_height(img.get()), 350);
  EXPECT_NE(PixelAt(img.get(), 99, 347), 0xFFFFFFFFu);
  EXPECT_EQ(PixelAt(img.get(), 100, 347), 0xFFFFFFFFu);

  auto shadowed = dir.path() / "box.png";
  // --shadow adds the shadow corners 5+5 across and 4+6 down: 280 becomes 290 and 115 becomes 125.
  ASSERT_EQ(RunTool("render MessageBox.xml " + shadowed.string() + " --shadow"), 0);
  auto box = Load(shadowed);
  EXPECT_EQ(cairo_image_surface_get_width(box.get()), 290);
  EXPECT_EQ(cairo_image_surface_get_height(box.get()), 125);
}

TEST(MiniSkin, ReportsWhatItCannotApply) {
  mdtest::TempDir dir("mini_skin");
  std::string out = (dir.path() / "x.png").string();
  // Exit status 1 covers settings that cannot be applied: an unknown control, an unknown
  // attribute, a selection on a control that is not a tab, and a missing layout. Status 2 covers a
  // missing output path and a zero size.
  EXPECT_EQ(RunTool("render MessageBox.xml " + out + " --set nobody.text=x"), 1);
  EXPECT_EQ(RunTool("render MessageBox.xml " + out + " --set btn_ok.sparkle=1"), 1);
  EXPECT_EQ(RunTool("render MessageBox.xml " + out + " --select lb_text=1"), 1);
  EXPECT_EQ(RunTool("render Missing.xml " + out), 1);
  EXPECT_EQ(RunTool("render MessageBox.xml"), 2);
  EXPECT_EQ(RunTool("render MessageBox.xml " + out + " --size 0,0"), 2);
}

}  // namespace
