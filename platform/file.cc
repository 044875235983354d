// Files and directories on the host behind Windows paths, with Windows error codes and the
// Windows sharing rules: within the process through a table of open files, across processes
// through flock (an exclusive lock for handles that share nothing, a shared one otherwise).
#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <map>
#include <mutex>
#include <optional>

#include "platform/last_error.h"
#include "platform/text.h"
#include "platform/world.h"

namespace platform {
namespace {

// Creation modes are reduced by the process umask.
constexpr mode_t kNewFileMode = 0666;
constexpr mode_t kNewDirectoryMode = 0777;
// Read-only means no write bit for anyone.
constexpr mode_t kAllWriteBits = S_IWUSR | S_IWGRP | S_IWOTH;
// Seconds between 1601-01-01 (FILETIME) and 1970-01-01 (Unix time), and FILETIME's ticks.
constexpr uint64_t kFileTimeEpochSeconds = 11644473600ull;
// FILETIME counts 10^7 ticks per second.
constexpr uint64_t kFileTimeTicksPerSecond = 10000000ull;
constexpr size_t kCopyChunk = 1 << 20;

// One open handle of this process, for the sharing checks of later opens and deletes.
struct OpenEntry {
  // Device and inode identify the file itself, so opens through different paths to one file are
  // checked against each other.
  dev_t dev;
  ino_t ino;
  uint32_t access;
  uint32_t share;
};

std::mutex g_open_mutex;
std::map<uint64_t, OpenEntry> g_open_files;  // guarded by g_open_mutex
uint64_t g_next_entry = 1;                   // guarded by g_open_mutex

// kGenericAll counts as both read and write access.
bool WantsRead(uint32_t access) { return access & (kGenericRead | kGenericAll); }
bool WantsWrite(uint32_t access) { return access & (kGenericWrite | kGenericAll); }

// Whether a new open (access, share) may coexist with an existing handle, by Windows' rules.
bool Compatible(const OpenEntry& existing, uint32_t access, uint32_t share) {
  // Each side's access must be allowed by the other side's share mode. An existing reader sharing
  // only reads blocks a new writer.
  if (WantsRead(access) && !(existing.share & kFileShareRead)) return false;
  if (WantsWrite(access) && !(existing.share & kFileShareWrite)) return false;
  if (WantsRead(existing.access) && !(share & kFileShareRead)) return false;
  if (WantsWrite(existing.access) && !(share & kFileShareWrite)) return false;
  return true;
}

// Registers a new handle when it is compatible with every open handle of the file; 0 on a
// sharing violation.
uint64_t RegisterOpen(const struct stat& st, uint32_t access, uint32_t share) {
  // A single incompatible handle refuses the open. Ids start at 1, so 0 can signal refusal.
  std::lock_guard<std::mutex> lock(g_open_mutex);
  for (const auto& [id, e] : g_open_files) {
    if (e.dev == st.st_dev && e.ino == st.st_ino && !Compatible(e, access, share)) return 0;
  }
  const uint64_t id = g_next_entry++;
  g_open_files[id] = OpenEntry{st.st_dev, st.st_ino, access, share};
  return id;
}

void UnregisterOpen(uint64_t id) {
  // 0 means the handle was never registered.
  if (id == 0) return;
  std::lock_guard<std::mutex> lock(g_open_mutex);
  g_open_files.erase(id);
}

// kErrorSuccess when the file may be deleted or renamed away, else kErrorSharingViolation: a
// handle of this process without kFileShareDelete, or a handle of another process (it holds
// a lock we cannot take; other processes' share modes are not known).
uint32_t CheckDeleteSharing(const std::string& host, const struct stat& st) {
  bool open_here = false;
  {
    std::lock_guard<std::mutex> lock(g_open_mutex);
    for (const auto& [id, e] : g_open_files) {
      if (e.dev != st.st_dev || e.ino != st.st_ino) continue;
      // Any handle of this process lacking share-delete blocks the delete.
      if (!(e.share & kFileShareDelete)) return kErrorSharingViolation;
      open_here = true;
    }
  }
  // Own handles each hold a flock, so probing would find our own lock. The probe therefore runs
  // only for regular files that this process does not have open.
  if (open_here || !S_ISREG(st.st_mode)) return kErrorSuccess;
  int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  // A file that cannot be opened for the probe is treated as unlocked; a later unlink reports the
  // real error.
  if (fd < 0) return kErrorSuccess;
  // A nonblocking exclusive lock fails while any other open description holds a flock on the file.
  const bool locked_elsewhere = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
  ::close(fd);
  return locked_elsewhere ? kErrorSharingViolation : kErrorSuccess;
}

std::string ParentOf(const std::string& host) {
  // "a/b" gives "a", "/x" gives "/", and "x" gives ".".
  const size_t slash = host.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return host.substr(0, slash);
}

bool IsDirectory(const std::string& host) {
  struct stat st;
  return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Windows tells a missing file (2) from a missing directory on the way (3).
uint32_t NotFoundError(const std::string& host) {
  return IsDirectory(ParentOf(host)) ? kErrorFileNotFound : kErrorPathNotFound;
}

// Sets the last error for a failed call on `host`, telling the two "not found" cases apart.
void FailWithErrno(int error, const std::string& host) {
  if (error == ENOENT) {
    SetLastError(NotFoundError(host));
    return;
  }
  SetLastErrorFromErrno(error);
}

// Directories are never read-only; a file is read-only without the owner write bit.
bool IsReadOnly(const struct stat& st) { return !S_ISDIR(st.st_mode) && !(st.st_mode & S_IWUSR); }

uint64_t ToFileTime(const struct timespec& ts) {
  // Unix time 0 becomes 11644473600 × 10^7 ticks.
  return (uint64_t(ts.tv_sec) + kFileTimeEpochSeconds) * kFileTimeTicksPerSecond +
         uint64_t(ts.tv_nsec) / 100;
}

uint32_t AttributesOf(const struct stat& st) {
  if (S_ISDIR(st.st_mode)) return kFileAttributeDirectory;
  return IsReadOnly(st) ? kFileAttributeReadOnly : kFileAttributeNormal;
}

bool ValidHandle(const FileHandle& file) {
  if (file.IsValid()) return true;
  SetLastError(kErrorInvalidHandle);
  return false;
}

// Copies the content of `from` into the new file `to_fd`; false with errno set.
bool CopyContent(int from_fd, int to_fd) {
  // Reads until end of file; short writes are continued, and EINTR repeats the call.
  std::vector<char> buffer(kCopyChunk);
  for (;;) {
    ssize_t n = ::read(from_fd, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    for (ssize_t done = 0; done < n;) {
      ssize_t w = ::write(to_fd, buffer.data() + done, size_t(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return false;
      done += w;
    }
  }
}

// Copies a regular file to `to` through a temporary beside it, so that `to` appears complete
// or not at all. With `replace` an existing `to` is replaced, else the copy fails with EEXIST.
bool CopyHostFile(const std::string& from, const std::string& to, bool replace, int* error) {
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    *error = errno;
    return false;
  }
  struct stat st;
  ::fstat(in, &st);
  // The process id plus a counter make the temporary name unique across threads and processes, and
  // O_EXCL refuses any leftover file.
  static std::atomic<uint32_t> counter{0};
  char suffix[64];
  std::snprintf(suffix, sizeof suffix, ".copy%u.%u", unsigned(::getpid()), unsigned(counter++));
  const std::string temp = to + suffix;
  int out = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kNewFileMode);
  if (out < 0) {
    *error = errno;
    ::close(in);
    return false;
  }
  bool ok = CopyContent(in, out);
  if (!ok) *error = errno;
  ::close(in);
  if (ok) {
    // Times and mode are copied only once the content is complete.
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out, times);
    ::fchmod(out, st.st_mode & 07777);
  }
  // Write errors can surface at close, so a failed close fails the copy.
  if (::close(out) != 0 && ok) {
    ok = false;
    *error = errno;
  }
  if (ok) {
    // rename replaces atomically; renameat2 with RENAME_NOREPLACE fails with EEXIST instead.
    const int r = replace
                      ? ::rename(temp.c_str(), to.c_str())
                      : ::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE);
    if (r != 0) {
      ok = false;
      *error = errno;
    }
  }
  // Any failure removes the temporary, so to never shows a partial copy.
  if (!ok) ::unlink(temp.c_str());
  return ok;
}

// Windows glob: '*' any run, '?' one character, case-insensitive.
bool Glob(std::wstring_view pattern, std::wstring_view name) {
  // On a mismatch, the last '*' absorbs one more character and matching resumes after it. "*.txt"
  // matches "a.b.txt" after two such steps.
  size_t p = 0, n = 0, star = std::wstring_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() &&
        (pattern[p] == L'?' || ToLowerChar(pattern[p]) == ToLowerChar(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      mark = n;
    } else if (star != std::wstring_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  // Trailing '*'s were skipped above, so a pattern matches only when it is fully used.
  return p == pattern.size();
}

// Adds the DOS forms: "x.*" also matches "x" without an extension, "x." matches only "x".
bool MatchesPattern(std::wstring_view pattern, std::wstring_view name) {
  // "*.*" fails on "README" here, but the rule below turns it into "*", which matches.
  if (Glob(pattern, name)) return true;
  if (pattern.size() >= 2 && pattern.substr(pattern.size() - 2) == L".*" &&
      name.find(L'.') == std::wstring_view::npos) {
    return Glob(pattern.substr(0, pattern.size() - 2), name);
  }
  // "x." keeps only names without a dot, so it matches "x" and not "x.txt".
  if (!pattern.empty() && pattern.back() == L'.' && name.find(L'.') == std::wstring_view::npos) {
    return Glob(pattern.substr(0, pattern.size() - 1), name);
  }
  return false;
}

}  // namespace

// Owns fd from here on; share entry 0 means not registered.
FileHandle::FileHandle(int fd) : fd_(fd) {}

// The source is left invalid, so its destructor neither closes nor unregisters.
FileHandle::FileHandle(FileHandle&& other) noexcept
    : fd_(other.fd_), share_entry_(other.share_entry_) {
  other.fd_ = -1;
  other.share_entry_ = 0;
}

FileHandle& FileHandle::operator=(FileHandle&& other) noexcept {
  if (this != &other) {
    // Drops this handle's own fd and share entry before taking over.
    Release();
    fd_ = other.fd_;
    share_entry_ = other.share_entry_;
    other.fd_ = -1;
    other.share_entry_ = 0;
  }
  return *this;
}

FileHandle::~FileHandle() { Release(); }

void FileHandle::Release() {
  // The share entry goes before the fd is closed.
  UnregisterOpen(share_entry_);
  share_entry_ = 0;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool FileHandle::Close() {
  if (!ValidHandle(*this)) return false;
  UnregisterOpen(share_entry_);
  share_entry_ = 0;
  const int r = ::close(fd_);
  fd_ = -1;
  // EINTR is not reported as a failure; fd_ is already -1 either way.
  if (r != 0 && errno != EINTR) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

FileHandle CreateFile(std::wstring_view path, uint32_t access, uint32_t share,
                      CreationDisposition disposition, bool inherit_handle) {
  std::optional<std::string> mapped = ToHostPath(path);
  if (!mapped) return FileHandle();
  const std::string& host = *mapped;
  const bool read = WantsRead(access);
  const bool write = WantsWrite(access);
  // Truncating requires write access.
  if (disposition == CreationDisposition::TruncateExisting && !write) {
    SetLastError(kErrorInvalidParameter);
    return FileHandle();
  }

  struct stat st;
  // Checked up front so that directories, CreateNew on an existing file and writes to read-only
  // files fail with Windows errors.
  const bool existed_before = ::stat(host.c_str(), &st) == 0;
  if (existed_before && S_ISDIR(st.st_mode)) {
    SetLastError(kErrorAccessDenied);
    return FileHandle();
  }
  if (existed_before && disposition == CreationDisposition::CreateNew) {
    SetLastError(kErrorFileExists);
    return FileHandle();
  }
  // Root ignores permission bits; the read-only attribute must still refuse writers.
  const bool truncates = disposition == CreationDisposition::CreateAlways ||
                         disposition == CreationDisposition::TruncateExisting;
  if (existed_before && IsReadOnly(st) && (write || truncates)) {
    SetLastError(kErrorAccessDenied);
    return FileHandle();
  }

  int flags = O_CLOEXEC;
  // Inheritable handles survive exec.
  if (inherit_handle) flags &= ~O_CLOEXEC;
  flags |= (read && write) ? O_RDWR : write ? O_WRONLY : O_RDONLY;
  // Truncation without write access still needs a writable descriptor for ftruncate.
  if (truncates && !write) flags = (flags & ~O_RDONLY) | O_RDWR;  // to truncate below

  int fd = -1;
  bool existed = false;
  switch (disposition) {
    case CreationDisposition::CreateNew:
      fd = ::open(host.c_str(), flags | O_CREAT | O_EXCL, kNewFileMode);
      break;
    case CreationDisposition::CreateAlways:
    case CreationDisposition::OpenAlways:
      // The exclusive create first tells whether the file already existed; only on EEXIST is the
      // existing file opened.
      fd = ::open(host.c_str(), flags | O_CREAT | O_EXCL, kNewFileMode);
      if (fd < 0 && errno == EEXIST) {
        existed = true;
        fd = ::open(host.c_str(), flags);
      }
      break;
    case CreationDisposition::OpenExisting:
    case CreationDisposition::TruncateExisting:
      // No O_CREAT, so a missing file fails with ENOENT and maps to a not-found error.
      fd = ::open(host.c_str(), flags);
      existed = true;
      break;
  }
  if (fd < 0) {
    const int error = errno;
    if (error == EEXIST) {
      SetLastError(kErrorFileExists);
    } else if (error == EISDIR) {
      SetLastError(kErrorAccessDenied);
    } else {
      FailWithErrno(error, host);
    }
    return FileHandle();
  }

  // From here on, each early return destroys handle, which closes the fd and removes any share
  // entry.
  FileHandle handle(fd);
  struct stat opened;
  if (::fstat(fd, &opened) != 0) {
    SetLastErrorFromErrno(errno);
    return FileHandle();
  }
  // Handles with no access are neither registered nor locked.
  if (access != 0) {
    handle.share_entry_ = RegisterOpen(opened, access, share);
    // Any read or write sharing takes a shared flock, and none takes an exclusive one. A handle
    // with share 0 therefore conflicts with every other process's handle.
    const int lock = (share & (kFileShareRead | kFileShareWrite)) ? LOCK_SH : LOCK_EX;
    if (handle.share_entry_ == 0 || ::flock(fd, lock | LOCK_NB) != 0) {
      SetLastError(kErrorSharingViolation);
      return FileHandle();
    }
  }
  // Truncation comes after the sharing checks, so a refused open never truncates; a newly created
  // file is already empty.
  if (truncates && existed && ::ftruncate(fd, 0) != 0) {
    SetLastErrorFromErrno(errno);
    return FileHandle();
  }
  const bool reports_existing = disposition == CreationDisposition::CreateAlways ||
                                disposition == CreationDisposition::OpenAlways;
  // CreateAlways and OpenAlways succeed on an existing file but report kErrorAlreadyExists.
  SetLastError(reports_existing && existed ? kErrorAlreadyExists : kErrorSuccess);
  return handle;
}

bool ReadFile(FileHandle& file, void* buffer, uint32_t size, uint32_t* read) {
  if (read) *read = 0;
  if (!ValidHandle(file)) return false;
  uint32_t done = 0;
  while (done < size) {
    // Loops until size bytes are read or end of file. A short count at end of file still returns
    // true, and an error reports the bytes read so far.
    ssize_t n = ::read(file.fd(), static_cast<char*>(buffer) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetLastErrorFromErrno(errno);
      if (read) *read = done;
      return false;
    }
    if (n == 0) break;
    done += uint32_t(n);
  }
  if (read) *read = done;
  return true;
}

bool WriteFile(FileHandle& file, const void* buffer, uint32_t size, uint32_t* written) {
  if (written) *written = 0;
  if (!ValidHandle(file)) return false;
  uint32_t done = 0;
  while (done < size) {
    // Repeats the write until every byte is written or an error occurs.
    ssize_t n = ::write(file.fd(), static_cast<const char*>(buffer) + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetLastErrorFromErrno(errno);
      if (written) *written = done;
      return false;
    }
    done += uint32_t(n);
  }
  if (written) *written = done;
  return true;
}

bool ReadFileAt(FileHandle& file, uint64_t offset, void* buffer, uint32_t size, uint32_t* read) {
  if (read) *read = 0;
  if (!ValidHandle(file)) return false;
  uint32_t done = 0;
  while (done < size) {
    ssize_t n =
        ::pread(file.fd(), static_cast<char*>(buffer) + done, size - done, off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetLastErrorFromErrno(errno);
      if (read) *read = done;
      return false;
    }
    if (n == 0) break;
    done += uint32_t(n);
  }
  if (read) *read = done;
  return true;
}

bool WriteFileAt(FileHandle& file, uint64_t offset, const void* buffer, uint32_t size,
                 uint32_t* written) {
  if (written) *written = 0;
  if (!ValidHandle(file)) return false;
  uint32_t done = 0;
  while (done < size) {
    ssize_t n = ::pwrite(file.fd(), static_cast<const char*>(buffer) + done, size - done,
                         off_t(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      SetLastErrorFromErrno(errno);
      if (written) *written = done;
      return false;
    }
    done += uint32_t(n);
  }
  if (written) *written = done;
  return true;
}

bool SetFilePointer(FileHandle& file, int64_t distance, int whence, int64_t* new_pos) {
  if (!ValidHandle(file)) return false;
  if (whence < 0 || whence > 2) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  // whence 0, 1 and 2 select start, current and end.
  static constexpr int kWhence[] = {SEEK_SET, SEEK_CUR, SEEK_END};
  const off_t pos = ::lseek(file.fd(), off_t(distance), kWhence[whence]);
  if (pos < 0) {
    // EINVAL, such as a resulting position below zero, maps to kErrorNegativeSeek.
    SetLastError(errno == EINVAL ? kErrorNegativeSeek : ErrnoToWindowsError(errno));
    return false;
  }
  if (new_pos) *new_pos = pos;
  return true;
}

bool SetEndOfFile(FileHandle& file) {
  if (!ValidHandle(file)) return false;
  const off_t pos = ::lseek(file.fd(), 0, SEEK_CUR);
  // Cuts or extends the file to the current position.
  if (pos < 0 || ::ftruncate(file.fd(), pos) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

bool FlushFileBuffers(FileHandle& file) {
  if (!ValidHandle(file)) return false;
  if (::fsync(file.fd()) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

int64_t GetFileSize(FileHandle& file) {
  // -1 signals failure; the last error says why.
  if (!ValidHandle(file)) return -1;
  struct stat st;
  if (::fstat(file.fd(), &st) != 0) {
    SetLastErrorFromErrno(errno);
    return -1;
  }
  return st.st_size;
}

bool DeleteFile(std::wstring_view path) {
  std::optional<std::string> host = ToHostPath(path);
  if (!host) return false;
  struct stat st;
  // lstat, so a symbolic link is deleted rather than its target.
  if (::lstat(host->c_str(), &st) != 0) {
    FailWithErrno(errno, *host);
    return false;
  }
  // Directories and read-only regular files cannot be deleted here.
  if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && IsReadOnly(st))) {
    SetLastError(kErrorAccessDenied);
    return false;
  }
  if (uint32_t e = CheckDeleteSharing(*host, st); e != kErrorSuccess) {
    SetLastError(e);
    return false;
  }
  if (::unlink(host->c_str()) != 0) {
    FailWithErrno(errno, *host);
    return false;
  }
  return true;
}

bool MoveFile(std::wstring_view from, std::wstring_view to, bool replace_existing) {
  std::optional<std::string> src = ToHostPath(from);
  if (!src) return false;
  std::optional<std::string> dst = ToHostPath(to);
  if (!dst) return false;
  struct stat src_st;
  if (::lstat(src->c_str(), &src_st) != 0) {
    FailWithErrno(errno, *src);
    return false;
  }
  // The same host path on both sides succeeds without change once the source exists.
  if (*src == *dst) return true;
  // The source must be deletable, because a move removes it from its old name.
  if (uint32_t e = CheckDeleteSharing(*src, src_st); e != kErrorSuccess) {
    SetLastError(e);
    return false;
  }
  struct stat dst_st;
  if (::lstat(dst->c_str(), &dst_st) == 0) {
    if (!replace_existing) {
      SetLastError(kErrorAlreadyExists);
      return false;
    }
    // Replacing needs both sides to be non-directories and a writable destination.
    if (S_ISDIR(dst_st.st_mode) || S_ISDIR(src_st.st_mode) || IsReadOnly(dst_st)) {
      SetLastError(kErrorAccessDenied);
      return false;
    }
    if (uint32_t e = CheckDeleteSharing(*dst, dst_st); e != kErrorSuccess) {
      SetLastError(e);
      return false;
    }
  }
  const int r = replace_existing
                    ? ::rename(src->c_str(), dst->c_str())
                    : ::renameat2(AT_FDCWD, src->c_str(), AT_FDCWD, dst->c_str(), RENAME_NOREPLACE);
  if (r == 0) return true;
  int error = errno;
  // Across file systems, a regular file is copied and then its source is unlinked.
  if (error == EXDEV && S_ISREG(src_st.st_mode)) {
    if (CopyHostFile(*src, *dst, replace_existing, &error) && ::unlink(src->c_str()) == 0) {
      return true;
    }
  }
  if (error == EEXIST) {
    SetLastError(kErrorAlreadyExists);
  } else if (error == ENOENT) {
    // ENOENT names the missing part: the file, or a directory on the way.
    SetLastError(IsDirectory(ParentOf(*dst)) ? kErrorFileNotFound : kErrorPathNotFound);
  } else {
    SetLastErrorFromErrno(error);
  }
  return false;
}

bool CopyFile(std::wstring_view from, std::wstring_view to, bool fail_if_exists) {
  std::optional<std::string> src = ToHostPath(from);
  if (!src) return false;
  std::optional<std::string> dst = ToHostPath(to);
  if (!dst) return false;
  struct stat src_st;
  // stat follows links, so copying a link copies its target.
  if (::stat(src->c_str(), &src_st) != 0) {
    FailWithErrno(errno, *src);
    return false;
  }
  if (S_ISDIR(src_st.st_mode)) {
    SetLastError(kErrorAccessDenied);
    return false;
  }
  struct stat dst_st;
  if (::stat(dst->c_str(), &dst_st) == 0) {
    if (fail_if_exists) {
      SetLastError(kErrorFileExists);
      return false;
    }
    // Copying a file onto itself is refused as a sharing violation.
    if (S_ISDIR(dst_st.st_mode) || IsReadOnly(dst_st) || *src == *dst) {
      SetLastError(*src == *dst ? kErrorSharingViolation : kErrorAccessDenied);
      return false;
    }
  }
  // The destination's directory must exist.
  if (!IsDirectory(ParentOf(*dst))) {
    SetLastError(kErrorPathNotFound);
    return false;
  }
  int error = 0;
  // Overwrite is allowed unless fail_if_exists is set.
  if (!CopyHostFile(*src, *dst, !fail_if_exists, &error)) {
    SetLastError(error == EEXIST ? kErrorFileExists : ErrnoToWindowsError(error));
    return false;
  }
  return true;
}

bool CreateDirectory(std::wstring_view path) {
  std::optional<std::string> host = ToHostPath(path);
  if (!host) return false;
  if (::mkdir(host->c_str(), kNewDirectoryMode) != 0) {
    const int error = errno;
    if (error == EEXIST) {
      SetLastError(kErrorAlreadyExists);
    } else if (error == ENOENT || error == ENOTDIR) {
      SetLastError(kErrorPathNotFound);
    } else {
      SetLastErrorFromErrno(error);
    }
    return false;
  }
  return true;
}

bool RemoveDirectory(std::wstring_view path) {
  std::optional<std::string> host = ToHostPath(path);
  if (!host) return false;
  if (::rmdir(host->c_str()) != 0) {
    const int error = errno;
    // POSIX allows either errno for a directory that is not empty.
    if (error == ENOTEMPTY || error == EEXIST) {
      SetLastError(kErrorDirNotEmpty);
    } else if (error == ENOTDIR) {
      // An existing non-directory in an existing directory gives kErrorDirectory; otherwise a path
      // component is not a directory, which gives not-found.
      SetLastError(IsDirectory(ParentOf(*host)) && !IsDirectory(*host) &&
                           ::access(host->c_str(), F_OK) == 0
                       ? kErrorDirectory
                       : kErrorPathNotFound);
    } else {
      FailWithErrno(error, *host);
    }
    return false;
  }
  return true;
}

uint32_t GetFileAttributes(std::wstring_view path) {
  std::optional<std::string> host = ToHostPath(path);
  if (!host) return kInvalidFileAttributes;
  struct stat st;
  if (::stat(host->c_str(), &st) != 0) {
    FailWithErrno(errno, *host);
    return kInvalidFileAttributes;
  }
  return AttributesOf(st);
}

bool SetFileAttributes(std::wstring_view path, uint32_t attributes) {
  std::optional<std::string> host = ToHostPath(path);
  if (!host) return false;
  struct stat st;
  if (::stat(host->c_str(), &st) != 0) {
    FailWithErrno(errno, *host);
    return false;
  }
  // Directories have no read-only bit here, and the call succeeds unchanged.
  if (S_ISDIR(st.st_mode)) return true;
  mode_t mode = st.st_mode & 07777;
  // Read-only clears every write bit, while clearing it restores only the owner's: 0644 becomes
  // 0444, then 0644 again.
  mode = (attributes & kFileAttributeReadOnly) ? (mode & ~kAllWriteBits) : (mode | S_IWUSR);
  if (::chmod(host->c_str(), mode) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  return true;
}

bool PathFileExists(std::wstring_view path) {
  std::optional<std::string> host = ToHostPath(path);
  if (!host) return false;
  struct stat st;
  // stat follows links, so a dangling link counts as missing.
  if (::stat(host->c_str(), &st) != 0) {
    FailWithErrno(errno, *host);
    return false;
  }
  return true;
}

bool GetFileLastWriteTime(std::wstring_view path, uint64_t* filetime) {
  std::optional<std::string> host = ToHostPath(path);
  if (!host) return false;
  struct stat st;
  if (::stat(host->c_str(), &st) != 0) {
    FailWithErrno(errno, *host);
    return false;
  }
  if (filetime) *filetime = ToFileTime(st.st_mtim);
  return true;
}

bool SetFileLastWriteTime(std::wstring_view path, uint64_t filetime) {
  std::optional<std::string> host = ToHostPath(path);
  if (!host) return false;
  const uint64_t since_1601 = filetime / kFileTimeTicksPerSecond;
  // Times before 1970 are refused. 116444736000000000 gives since_1601 11644473600 and tv_sec 0.
  if (since_1601 < kFileTimeEpochSeconds) {
    SetLastError(kErrorInvalidParameter);
    return false;
  }
  struct timespec times[2];
  times[0].tv_sec = 0;
  // UTIME_OMIT leaves the access time unchanged.
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = time_t(since_1601 - kFileTimeEpochSeconds);
  times[1].tv_nsec = long(filetime % kFileTimeTicksPerSecond) * 100;
  if (::utimensat(AT_FDCWD, host->c_str(), times, 0) != 0) {
    FailWithErrno(errno, *host);
    return false;
  }
  return true;
}

std::vector<FindData> FindFiles(std::wstring_view dir_with_pattern) {
  std::vector<FindData> found;
  const size_t sep = dir_with_pattern.find_last_of(L"\\/");
  // The pattern is what follows the last separator; without a separator there is no directory.
  if (sep == std::wstring_view::npos) {
    SetLastError(kErrorPathNotFound);
    return found;
  }
  const std::wstring_view pattern = dir_with_pattern.substr(sep + 1);
  // The directory keeps its trailing separator.
  std::optional<std::string> dir = ToHostPath(dir_with_pattern.substr(0, sep + 1));
  if (!dir) return found;
  DIR* d = ::opendir(dir->c_str());
  if (!d) {
    const int error = errno;
    SetLastError(error == ENOENT || error == ENOTDIR ? kErrorPathNotFound
                                                     : ErrnoToWindowsError(error));
    return found;
  }
  while (dirent* e = ::readdir(d)) {
    const std::string_view raw = e->d_name;
    if (raw == "." || raw == "..") continue;
    std::wstring name = Utf8ToWide(raw);
    // An empty pattern matches nothing.
    if (pattern.empty() || !MatchesPattern(pattern, name)) continue;
    const std::string host = *dir + (dir->back() == '/' ? "" : "/") + std::string(raw);
    struct stat st;
    // Falls back to lstat, so dangling links are still listed.
    if (::stat(host.c_str(), &st) != 0 && ::lstat(host.c_str(), &st) != 0) continue;
    FindData data;
    data.name = std::move(name);
    data.is_directory = S_ISDIR(st.st_mode);
    // Directories report size 0.
    data.size = data.is_directory ? 0 : uint64_t(st.st_size);
    data.attributes = AttributesOf(st);
    data.last_write_time = ToFileTime(st.st_mtim);
    found.push_back(std::move(data));
  }
  ::closedir(d);
  // readdir's order is unspecified, so results are sorted without regard to case.
  std::sort(found.begin(), found.end(), [](const FindData& a, const FindData& b) {
    return CompareIgnoreCase(a.name, b.name) < 0;
  });
  // An empty result sets kErrorFileNotFound; otherwise the last error is cleared.
  SetLastError(found.empty() ? kErrorFileNotFound : kErrorSuccess);
  return found;
}

}  // namespace platform
