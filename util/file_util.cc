// Directory and file helpers. See file_util.h.
#include "util/file_util.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <optional>

#include "logger/log.h"
#include "platform/clock.h"
#include "platform/file.h"
#include "platform/last_error.h"
#include "platform/world.h"
#include "util/path_util.h"
#include "util/text_util.h"

namespace util {
namespace {

// The pause before retry n is n x 100 + 1 ms: 1 ms after the first failure, 101 ms after the
// second, 201 ms after the third.
constexpr uint32_t kRetryPauseStepMs = 100;
constexpr uint32_t kRetryPauseBaseMs = 1;
constexpr const wchar_t* kWriteTestFormat = L"%s\\qvtest_%d.kxqv";
// The UTF-16 little-endian byte order mark that CreateUnicodeIni writes.
constexpr char kUnicodeBom[2] = {'\xFF', '\xFE'};
// The backslash is missing from this list because IsValidPath has already split the path at
// backslashes.
constexpr std::wstring_view kForbiddenPathChars = L"/:*?\"<>|";

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

bool HasDrivePart(std::wstring_view path) { return path.size() >= 2 && path[1] == L':'; }

bool IsDirectory(std::wstring_view path) {
  uint32_t attributes = platform::GetFileAttributes(path);
  return attributes != platform::kInvalidFileAttributes &&
         (attributes & platform::kFileAttributeDirectory) != 0;
}

// "\", "/", "" and drive roots (also when spelled with "." and ".." components, which the
// drive mapping resolves): trees nobody may delete.
bool IsProtectedRoot(std::wstring_view directory) {
  // Parts named "." are dropped, and ".." removes the previous part but never the first one. So
  // "C:\a\.." reduces to ["C:"] and counts as a root, and ".." cannot climb above the drive part.
  std::vector<std::wstring> kept;
  for (std::wstring& part : Split(NormalisePath(directory), L"\\", true)) {
    if (part == L".") continue;
    if (part == L"..") {
      if (kept.size() > 1) kept.pop_back();
      continue;
    }
    kept.push_back(std::move(part));
  }
  if (kept.empty()) return true;
  return kept.size() == 1 && kept.front().size() == 2 && kept.front()[1] == L':';
}

// True when the Windows path names a symbolic link on the host (not followed).
bool IsSymbolicLink(std::wstring_view path) {
  // lstat inspects the link itself rather than its target. A path with no host form counts as not
  // a link.
  std::optional<std::string> host = platform::ToHostPath(path);
  struct stat st {};
  return host && ::lstat(host->c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool RemoveSymbolicLink(std::wstring_view path) {
  std::optional<std::string> host = platform::ToHostPath(path);
  // Turns errno into the platform last error so callers read failures the same way as for other
  // platform calls.
  if (!host || ::unlink(host->c_str()) != 0) {
    platform::SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

// Attributes are cleared only after a plain delete has failed. If the attributes cannot be read,
// the file is treated as undeletable.
bool DeleteFileClearingReadOnly(std::wstring_view path) {
  if (platform::DeleteFile(path)) return true;
  uint32_t attributes = platform::GetFileAttributes(path);
  if (attributes == platform::kInvalidFileAttributes) return false;
  platform::SetFileAttributes(path, attributes & ~platform::kFileAttributeReadOnly);
  return platform::DeleteFile(path);
}

// `directory` must end in a backslash, because names are appended to it directly. Failures on
// single entries are ignored and the result is always true; DeleteTree then finds out whether
// everything went when the final RemoveDirectory succeeds or fails.
bool DeleteTreeContents(const std::wstring& directory) {
  for (const platform::FindData& entry : platform::FindFiles(directory + L"*.*")) {
    if (entry.name == L"." || entry.name == L"..") continue;
    std::wstring path = directory + entry.name;
    // Links are tested before is_directory, so a link to a directory is unlinked and its target's
    // contents are never entered.
    if (IsSymbolicLink(path)) {
      RemoveSymbolicLink(path);
    } else if (entry.is_directory) {
      DeleteTreeContents(path + L"\\");
      platform::RemoveDirectory(path);
    } else {
      DeleteFileClearingReadOnly(path);
    }
  }
  return true;
}

}  // namespace

// Walks the path and, at each separator, makes sure the prefix before it exists. For "C:\a\b" the
// trailing backslash is added, and the prefixes checked are "C:", "C:\a" and "C:\a\b".
bool CreateDirectories(std::wstring_view path) {
  if (path.empty() || (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\') ||
      !HasDrivePart(path)) {
    return false;
  }
  std::wstring walk(path);
  if (!IsSeparator(walk.back())) walk.push_back(L'\\');
  for (size_t i = 0; i < walk.size(); ++i) {
    if (!IsSeparator(walk[i])) continue;
    std::wstring_view prefix = std::wstring_view(walk).substr(0, i);
    if (prefix.empty() || IsSeparator(prefix.back())) continue;  // doubled separators
    if (IsDirectory(prefix)) continue;
    if (!platform::CreateDirectory(prefix)) {
      uint32_t error = platform::GetLastError();
      // Another process may have created the directory between the IsDirectory check and this
      // call; in that case the walk goes on.
      if (error == platform::kErrorAlreadyExists && IsDirectory(prefix)) continue;
      LOG_ERRO(L"CreateDirByQv:%s GetLastError %u", path, error);
      return false;
    }
  }
  return true;
}

bool DeleteFileRetry(std::wstring_view path, int retries) {
  // A path whose attributes cannot be read is treated as already deleted, and true is returned
  // without trying.
  if (platform::GetFileAttributes(path) == platform::kInvalidFileAttributes) return true;
  // Zero or negative retries still give one attempt, with no pause.
  const int attempts = retries > 0 ? retries + 1 : 1;
  for (int attempt = 0; attempt < attempts; ++attempt) {
    if (platform::DeleteFile(path)) return true;
    if (retries > 0) {
      platform::Sleep(static_cast<uint32_t>(attempt) * kRetryPauseStepMs + kRetryPauseBaseMs);
    }
  }
  return false;
}

bool DeleteTree(std::wstring_view directory) {
  // This check runs on the path as given, before the backslash is appended below.
  if (IsProtectedRoot(directory)) return true;
  std::wstring dir(directory);
  if (!IsSeparator(dir.back())) dir.push_back(L'\\');
  // A link given as the tree is unlinked and never followed into its target.
  if (IsSymbolicLink(NormalisePath(dir))) return RemoveSymbolicLink(NormalisePath(dir));
  if (!IsDirectory(dir)) return true;
  DeleteTreeContents(dir);
  return platform::RemoveDirectory(NormalisePath(dir));
}

int64_t FileSize(std::wstring_view path) {
  platform::FileHandle file = platform::CreateFile(
      path, platform::kGenericRead,
      platform::kFileShareRead | platform::kFileShareWrite | platform::kFileShareDelete,
      platform::CreationDisposition::OpenExisting);
  if (file.IsValid()) {
    int64_t size = platform::GetFileSize(file);
    if (size >= 0) return size;
  }
  // Fallback for files that cannot be opened. The path is used as a search pattern, and a size is
  // trusted only when exactly one entry matches.
  std::vector<platform::FindData> entries = platform::FindFiles(path);
  if (entries.size() == 1) return static_cast<int64_t>(entries.front().size);
  return -1;
}

bool CanWriteInto(std::wstring_view directory) {
  std::wstring dir = NormalisePath(directory);
  while (!dir.empty() && !IsDirectory(dir)) dir = ParentDirectory(dir);
  if (dir.empty()) return false;
  // The time is narrowed through uint32 to int32 so it matches the %d in kWriteTestFormat.
  const int32_t seconds = static_cast<int32_t>(static_cast<uint32_t>(std::time(nullptr)));
  const std::wstring test_file = FormatString(kWriteTestFormat, dir, seconds);
  // Share mode 0 together with CreateAlways opens the test file exclusively and replaces any
  // leftover file of the same name.
  platform::FileHandle file = platform::CreateFile(test_file, platform::kGenericWrite, 0,
                                                   platform::CreationDisposition::CreateAlways);
  if (!file.IsValid()) return false;
  file.Close();
  platform::DeleteFile(test_file);
  return true;
}

bool IsValidPath(std::wstring_view path) {
  std::vector<std::wstring> parts = Split(path, L"\\", false);
  // The first part must be a drive such as "C:". A path beginning with "\\" or with no drive fails
  // here.
  if (parts.empty() || parts.front().size() != 2 || parts.front()[1] != L':') return false;
  for (size_t i = 1; i < parts.size(); ++i) {
    if (parts[i].find_first_of(kForbiddenPathChars) != std::wstring::npos) return false;
  }
  return true;
}

bool DriveExists(std::wstring_view path) {
  // Only the first two characters are checked. "D:\x" checks "D:", whatever comes after.
  if (path.size() < 2) return false;
  return platform::PathFileExists(path.substr(0, 2));
}

uint64_t FreeSpace(std::wstring_view path) {
  if (path.size() < 2) return 0;
  // Builds the drive root, e.g. "D:\x" becomes "D:\".
  std::wstring root(path.substr(0, 2));
  root.push_back(L'\\');
  uint64_t free_bytes = 0;
  if (!platform::DiskFreeSpace(root, &free_bytes, nullptr)) return 0;
  return free_bytes;
}

bool CreateUnicodeIni(std::wstring_view path) {
  if (platform::PathFileExists(path)) return true;
  platform::FileHandle file = platform::CreateFile(path, platform::kGenericWrite, 0,
                                                   platform::CreationDisposition::CreateNew);
  // CreateNew fails when the file already exists, so a file created by someone else in the
  // meantime still counts as success.
  if (!file.IsValid()) return platform::PathFileExists(path);
  uint32_t written = 0;
  return platform::WriteFile(file, kUnicodeBom, sizeof(kUnicodeBom), &written) &&
         written == sizeof(kUnicodeBom);
}

bool ClearReadOnly(std::wstring_view path) {
  uint32_t attributes = platform::GetFileAttributes(path);
  if (attributes == platform::kInvalidFileAttributes) return false;
  // Returns early when the attribute is already clear, so an already writable file needs no write.
  if ((attributes & platform::kFileAttributeReadOnly) == 0) return true;
  return platform::SetFileAttributes(path, attributes & ~platform::kFileAttributeReadOnly);
}

}  // namespace util
