// Windows path helpers: the executable's directory, the special folders, and the textual path
// operations (normalise, parent, last component). Free functions; the executable directory is
// cached process-wide on first success; any thread.
#pragma once

#include <string>
#include <string_view>

#include "platform/special_folders.h"

namespace util {

// Folder ids of SpecialFolder, as the shell numbers them.
inline constexpr int kCsidlCommonAppData = platform::kCsidlCommonAppData;
inline constexpr int kCsidlCommonDocuments = platform::kCsidlCommonDocuments;

// The longest module file name ExeDirectory accepts, in units.
inline constexpr size_t kMaxModuleFileName = 512;

// Directory of the running executable (its Windows path without the file name and without a
// trailing backslash). Cached after the first success; empty, and not cached, when the module
// name cannot be obtained or is longer than kMaxModuleFileName units (a truncated name would
// give the wrong directory).
std::wstring ExeDirectory();
// Test hook: forgets the cached directory, so the next call asks for the module name again.
void ResetExeDirectoryForTesting();

// The path of a special folder (kCsidlCommonDocuments, kCsidlCommonAppData); empty for any
// other id or when it is unknown.
std::wstring SpecialFolder(int csidl);

// Slashes become backslashes, runs of backslashes collapse into one, and one trailing backslash
// is removed.
std::wstring NormalisePath(std::wstring_view path);

// The normalised path up to (not including) its last backslash; empty when it has none.
std::wstring ParentDirectory(std::wstring_view path);

// The part of the normalised path after its last backslash (the whole path when it has none).
std::wstring LastComponent(std::wstring_view path);

// True when the path names an existing file or directory.
bool PathExists(std::wstring_view path);

}  // namespace util
