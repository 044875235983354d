// The folder browser: titled "选择文件夹", preselects the initial folder (or its nearest
// existing ancestor), hands back a Windows path, and gives nothing when cancelled.
#include <gtk/gtk.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/world.h"
#include "tests/support/temp_world.h"
#include "toolkit/folder_browser.h"
#include "toolkit/window_backend.h"

namespace {

// What the hook saw and what it should do with the dialog.
struct Probe {
  std::string title;
  std::string wanted;    // host path to wait for as the selection
  std::string selected;  // what was selected when the hook answered
  bool accept = true;
  int polls = 0;
};
Probe* g_probe = nullptr;
constexpr guint kEscapeGraceMs = 10000;

gboolean Poll(gpointer dialog) {
  gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
  std::string now = file ? file : "";
  g_free(file);
  if (now != g_probe->wanted && ++g_probe->polls < 100) return G_SOURCE_CONTINUE;
  g_probe->selected = now;
  if (g_probe->accept) {
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  } else {
    // A real Escape key, as a user cancels.
    std::thread([] {
      std::system("xdotool search --sync --onlyvisible --name '^选择文件夹$' windowfocus --sync %1 key Escape");
    }).detach();
    // Should Escape not arrive, accept instead after a while: the test then fails, not hangs.
    g_timeout_add(kEscapeGraceMs, +[](gpointer d) {
      gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
      return G_SOURCE_REMOVE;
    }, dialog);
  }
  return G_SOURCE_REMOVE;
}

void OnShown(void* dialog) {
  g_probe->title = gtk_window_get_title(GTK_WINDOW(dialog));
  g_timeout_add(50, Poll, dialog);
}

class FolderBrowser : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::getenv("DISPLAY") || !InitToolkitDisplay()) GTEST_SKIP() << "no X display";
    g_probe = &probe_;
    SetFolderBrowserShownHookForTesting(OnShown);
    folder_ = world_.scratch() / "games" / "launcher";
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override {
    SetFolderBrowserShownHookForTesting(nullptr);
    g_probe = nullptr;
  }

  mdtest::TempWorld world_;
  std::filesystem::path folder_;
  Probe probe_;
};

TEST_F(FolderBrowser, PreselectsTheInitialFolderAndReturnsItAsAWindowsPath) {
  std::wstring initial = platform::ToWindowsPath(folder_.string());
  ASSERT_FALSE(initial.empty());
  probe_.wanted = folder_.string();
  std::wstring chosen = BrowseForFolder(nullptr, initial + L"\\");
  EXPECT_EQ(probe_.title, "选择文件夹");
  EXPECT_EQ(probe_.selected, folder_.string());
  EXPECT_EQ(chosen, initial);
}

TEST_F(FolderBrowser, MissingFolderStartsAtItsNearestAncestor) {
  std::wstring missing = platform::ToWindowsPath(folder_.string()) + L"\\凯摩岚途\\bin";
  probe_.wanted = folder_.string();
  std::wstring chosen = BrowseForFolder(nullptr, missing);
  EXPECT_EQ(probe_.selected, folder_.string());
  EXPECT_EQ(chosen, platform::ToWindowsPath(folder_.string()));
}

TEST_F(FolderBrowser, CancelGivesNothing) {
  if (std::system("command -v xdotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "xdotool missing";
  probe_.wanted = folder_.string();
  probe_.accept = false;
  EXPECT_EQ(BrowseForFolder(nullptr, platform::ToWindowsPath(folder_.string())), L"");
  EXPECT_EQ(probe_.title, "选择文件夹");
}

}  // namespace
