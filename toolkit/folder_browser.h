// The folder browser of the install-directory button: a GTK folder chooser titled "选择文件夹"
// that preselects a Windows path, shows the selected path while browsing and hands back a
// Windows path. Main thread; needs the display (InitToolkitDisplay).
#pragma once

#include <string>
#include <string_view>

class WindowImplBase;

// Runs the chooser modally over `owner` (may be null), starting at `initial_path` (the
// process's current directory when empty; the nearest existing ancestor when the path does not
// exist yet). Returns the chosen folder as a Windows path, with one trailing backslash removed
// when the result is longer than 3 characters; empty when cancelled, without a display, or
// when the chosen folder lies outside every drive.
std::wstring BrowseForFolder(WindowImplBase* owner, std::wstring_view initial_path);

// Test hook: called with the dialog's native window once it is shown (null to remove).
void SetFolderBrowserShownHookForTesting(void (*hook)(void* gtk_dialog));
