// Directory and file helpers of the installer: creating a directory chain, deleting files and
// trees, sizes, write tests, path checks, free space and small attribute chores. Free functions
// over the platform layer; every failure is reported through the result. Any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace util {

// Creates every missing directory along `path` (a Windows path with a drive, "C:\a\b").
// False for an empty path, a path beginning with two backslashes (network paths) and a path
// without a drive part. The first directory that cannot be created is logged at ERRO with the
// error code and ends the walk with false; true when the whole chain exists afterwards.
bool CreateDirectories(std::wstring_view path);

// Deletes a file, trying up to retries + 1 times; after each failed attempt when retries > 0 it
// waits (attempt index x 100 + 1) ms. True when the file is gone (or never existed).
bool DeleteFileRetry(std::wstring_view path, int retries);

// Deletes a directory with everything in it (the path ends in a backslash: "C:\x\"). Files
// are deleted, read-only ones after clearing that attribute; subdirectories recursively;
// symbolic links are removed themselves, never followed. A missing directory is true. "\",
// "/", an empty path and a drive root ("C:", "C:\") are refused: nothing is deleted and the
// result is true, so a damaged location record can never wipe a drive. False when the
// directory itself cannot be removed at the end.
bool DeleteTree(std::wstring_view directory);

// Size of a file in bytes: read through an open handle, or from its directory entry when it
// cannot be opened; -1 when it does not exist.
int64_t FileSize(std::wstring_view path);

// True when a file can be created in `directory` or, when it does not exist yet, in its nearest
// existing ancestor: creates "<dir>\qvtest_<seconds>.kxqv" with exclusive write access
// (replacing a file of that name), then deletes it. False when no ancestor exists or the test
// file cannot be created.
bool CanWriteInto(std::wstring_view directory);

// True when the path, split at backslashes, begins with a two-character drive part ending in
// ":" and no later part contains / : * ? " < > |. ("C:" alone is valid; "\\server\x" is not.)
// Syntax only: combine with DriveExists.
bool IsValidPath(std::wstring_view path);

// True when the drive named by the first two characters of the path exists.
bool DriveExists(std::wstring_view path);

// Bytes available to the caller on the drive named by the first two characters; 0 on failure.
uint64_t FreeSpace(std::wstring_view path);

// Creates the file holding only the UTF-16 byte order mark FF FE when it does not exist yet,
// so that the profile functions write it as UTF-16. True when the file exists afterwards.
bool CreateUnicodeIni(std::wstring_view path);

// Removes the read-only attribute of an existing file. True when the file is writable after.
bool ClearReadOnly(std::wstring_view path);

}  // namespace util
