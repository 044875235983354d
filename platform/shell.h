// The shell's "open" verb: hands a URL (or a document path) to the desktop's default handler.
// Free function, no state beyond the test hook; any thread.
#pragma once

#include <functional>
#include <string_view>

namespace platform {

// Opens `target` with the desktop's default handler (xdg-open), without waiting for it.
// A Windows path ("C:\\x\\y.html") is mapped to its host path first. Returns false and sets
// the last error for an empty target, a target that begins with "-" (it would read as an
// option), an unmapped path or when the handler cannot be started.
//
// Nothing is launched when a recorder is in place: the test hook below, or the environment
// variable MINI_DOWNLOADER_SHELL_LOG naming a file to which each target is appended as one
// UTF-8 line. Both record only targets that pass the checks above.
bool ShellOpen(std::wstring_view target);

// Test hook: when set, ShellOpen calls it instead of starting anything and returns its
// result. An empty function removes the hook.
void SetShellOpenHookForTesting(std::function<bool(std::wstring_view target)> hook);

}  // namespace platform
