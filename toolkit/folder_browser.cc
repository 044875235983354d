#include "toolkit/folder_browser.h"

#include <gtk/gtk.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "platform/world.h"
#include "toolkit/ui_text.h"
#include "toolkit/window_backend.h"
#include "toolkit/window_impl_base.h"

namespace {

constexpr char kTitle[] = "选择文件夹";
constexpr int kDialogWidth = 640;
constexpr int kDialogHeight = 460;
void (*g_shown_hook)(void*) = nullptr;

std::string CurrentDirectory() {
  std::error_code ec;
  return std::filesystem::current_path(ec).string();
}

// The host folder to start in: the path itself or its nearest existing ancestor.
std::string StartFolder(std::wstring_view initial_path) {
  std::optional<std::string> mapped;
  if (!initial_path.empty()) mapped = platform::ToHostPath(initial_path);
  const std::string host = mapped ? *mapped : CurrentDirectory();
  std::filesystem::path p(host);
  std::error_code ec;
  while (!p.empty() && !std::filesystem::is_directory(p, ec)) {
    if (p == p.parent_path()) break;
    p = p.parent_path();
  }
  return p.string();
}

void ShowSelection(GtkFileChooser* chooser, gpointer label) {
  gchar* file = gtk_file_chooser_get_filename(chooser);
  std::wstring shown = file ? platform::ToWindowsPath(file) : std::wstring();
  if (shown.empty() && file) shown = UiFromUtf8(file);
  gtk_label_set_text(GTK_LABEL(label), UiToUtf8(shown).c_str());
  g_free(file);
}

// Runs once the dialog is on screen. The idle source holds a reference to the dialog, so a
// dialog answered and destroyed before the idle ran is still a valid object here.
gboolean CallShownHook(gpointer dialog) {
  if (g_shown_hook && gtk_widget_get_mapped(GTK_WIDGET(dialog))) g_shown_hook(dialog);
  return G_SOURCE_REMOVE;
}

void OnMapped(GtkWidget* dialog, gpointer) {
  g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, CallShownHook, g_object_ref(dialog), g_object_unref);
}

}  // namespace

void SetFolderBrowserShownHookForTesting(void (*hook)(void*)) { g_shown_hook = hook; }

std::wstring BrowseForFolder(WindowImplBase* owner, std::wstring_view initial_path) {
  if (!ToolkitHasDisplay()) return L"";
  GtkWidget* dialog =
      gtk_file_chooser_dialog_new(kTitle, nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, "取消",
                                  GTK_RESPONSE_CANCEL, "选择", GTK_RESPONSE_ACCEPT, nullptr);
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
  gtk_window_set_default_size(GTK_WINDOW(dialog), kDialogWidth, kDialogHeight);
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  gtk_file_chooser_set_local_only(GTK_FILE_CHOOSER(dialog), TRUE);
  gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), TRUE);
  // The status line: the folder selected right now, as the program will see it.
  GtkWidget* status = gtk_label_new("");
  gtk_label_set_ellipsize(GTK_LABEL(status), PANGO_ELLIPSIZE_MIDDLE);
  gtk_file_chooser_set_extra_widget(GTK_FILE_CHOOSER(dialog), status);
  g_signal_connect(dialog, "selection-changed", G_CALLBACK(ShowSelection), status);
  std::string start = StartFolder(initial_path);
  if (!start.empty()) gtk_file_chooser_set_filename(GTK_FILE_CHOOSER(dialog), start.c_str());
  (void)owner;  // the chooser runs modal over the whole program, whoever asked for it
  g_signal_connect(dialog, "map", G_CALLBACK(OnMapped), nullptr);
  gint response = gtk_dialog_run(GTK_DIALOG(dialog));
  std::wstring result;
  if (response == GTK_RESPONSE_ACCEPT) {
    gchar* file = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog));
    if (file) result = platform::ToWindowsPath(file);
    g_free(file);
  }
  // The chooser may still announce selection changes while it is torn down, after the status
  // line is gone.
  g_signal_handlers_disconnect_by_func(dialog, reinterpret_cast<gpointer>(ShowSelection), status);
  gtk_widget_destroy(dialog);
  if (result.size() > 3 && result.back() == L'\\') result.pop_back();
  return result;
}
