// Where the toolkit reports bad skins: a malformed layout, an unknown control or attribute, a
// missing picture, a damaged archive. Each report is one line naming the file and the place.
// Reports go to the program's log when it is linked in, and to an optional sink (tests).
// Main thread.
#pragma once

#include <functional>
#include <string>

// Writes one error line about the skin (already formatted, e.g. "InstallPackages.xml:12: ...").
void UiLogError(const std::wstring& line);

// Replaces the extra sink that receives every error line (empty function: none). Returns the
// previous sink so a test can restore it.
std::function<void(const std::wstring&)> SetUiLogSink(
    std::function<void(const std::wstring&)> sink);
