// The world root and its drives: where the Windows-like state of the program lives on this host,
// and the mapping between Windows paths ("C:\x\y") and host paths.
//
// The root is $MINI_DOWNLOADER_ROOT, else $XDG_DATA_HOME/mini_downloader, else
// ~/.local/share/mini_downloader; it is created with its defaults on first use. Drives are laid
// out as Wine does: <root>/dosdevices/<letter>: are symbolic links, by default c: -> drive_c and
// z: -> /. Free functions reading the environment and the file system on each call; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The name of the environment variable that places the world root.
inline constexpr const char* kWorldRootEnv = "MINI_DOWNLOADER_ROOT";

// The world root directory, created with the default drives when missing.
std::filesystem::path WorldRoot();

// The host path of a Windows path: "X:\a\b" -> target of drive x: + "/a/b"; "." and ".." are
// resolved without leaving the drive, "/" counts as a separator, and a component that does not
// exist with its exact case is matched without regard to case. A relative path maps relative to
// the current directory. Fails (nothing, last error set) for UNC and device paths (two leading
// backslashes: kErrorBadNetpath), unmapped drives (kErrorPathNotFound) and empty or malformed
// paths (kErrorInvalidName).
std::optional<std::string> ToHostPath(std::wstring_view windows_path);

// The Windows path of a host path through the drive whose target is the longest prefix of it
// ("X:\a\b", drive letter upper case; "X:\" for a drive's root). Relative host paths are taken
// from the current directory. Empty when no drive maps it.
std::wstring ToWindowsPath(const std::string& host_path);

// The upper-case letters of the drives present, in order.
std::vector<wchar_t> LogicalDrives();

// The drive letters as the bit mask of GetLogicalDrives (bit 0 = A).
uint32_t LogicalDriveMask();

enum class DriveType { kUnknown = 0, kNoRootDir = 1, kRemovable = 2, kFixed = 3, kRemote = 4 };

// The type of the drive named by the first characters of `root` ("C:", "C:\"): every mapped
// drive whose target directory exists is fixed; anything else has no root directory.
DriveType GetDriveType(std::wstring_view root);

// Bytes available to the caller and total bytes of the file system holding `path` (any path on
// the drive, usually "X:\"). Either output may be null. False with the last error set when the
// path does not map or the query fails.
bool DiskFreeSpace(std::wstring_view path, uint64_t* free_bytes, uint64_t* total_bytes);

// The Windows path of the running executable ("Z:\opt\m\bin\mini_downloader"), or what
// SetModuleFileNameForTesting set. Empty when it cannot be obtained.
std::wstring ModuleFileName();

// Replaces the module file name for the rest of the process (empty restores the real one).
void SetModuleFileNameForTesting(std::wstring_view windows_path);

}  // namespace platform
