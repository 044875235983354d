// The folder browser: titled "选择文件夹", preselects the initial folder (or its nearest
// existing ancestor), hands back a Windows path, and gives nothing when cancelled.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
// After gtest: the X headers define macros (None, Bool) that its templates would trip over.
#include <gdk/gdkx.h>

#include <filesystem>
#include <string>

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
  guint grace = 0;  // the source that accepts should the Escape key go unheeded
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
    return G_SOURCE_REMOVE;
  }
  // A real Escape key through the X server, as a user cancels; the dialog's own window is
  // named, so no search can pick another.
  const unsigned long xid = gdk_x11_window_get_xid(gtk_widget_get_window(GTK_WIDGET(dialog)));
  const std::string command = "xdotool windowfocus --sync " + std::to_string(xid) + " key Escape";
  GError* error = nullptr;
  if (!g_spawn_command_line_async(command.c_str(), &error)) {
    ADD_FAILURE() << "cannot run xdotool: " << error->message;
    g_error_free(error);
  }
  // Should the key not arrive, accept instead after a while: the test then fails, not hangs.
  g_probe->grace = g_timeout_add(
      kEscapeGraceMs,
      +[](gpointer d) {
        g_probe->grace = 0;
        gtk_dialog_response(GTK_DIALOG(d), GTK_RESPONSE_ACCEPT);
        return G_SOURCE_REMOVE;
      },
      dialog);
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
    if (probe_.grace) g_source_remove(probe_.grace);  // it holds the destroyed dialog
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
  probe_.wanted = folder_.string();
  probe_.accept = false;
  EXPECT_EQ(BrowseForFolder(nullptr, platform::ToWindowsPath(folder_.string())), L"");
  EXPECT_EQ(probe_.title, "选择文件夹");
}

}  // namespace
