// The special folders of this world, as Windows paths. Each folder is created when missing, as
// every Windows installation has them. Free functions; any thread.
#pragma once

#include <string>

namespace platform {

// CSIDL numbers of the folders the program asks for.
inline constexpr int kCsidlCommonAppData = 0x0023;
inline constexpr int kCsidlCommonDocuments = 0x002E;

// "C:\users\Public\Documents".
std::wstring CommonDocumentsFolder();

// "C:\ProgramData".
std::wstring CommonAppDataFolder();

// The temporary folder with a trailing backslash ("C:\windows\temp\"), as GetTempPath gives it.
std::wstring TempFolder();

// The folder of a CSIDL number above, or empty for any other number.
std::wstring SpecialFolder(int csidl);

}  // namespace platform
