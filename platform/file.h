// Files and directories by Windows path: handles with access, share and creation modes, reads,
// writes, positions, lengths, moves, copies, deletes, attributes, times and enumeration, each
// reporting failure through its result and the thread's last error (Windows codes). Paths map
// through world.h. Handles are owned by whoever holds the FileHandle; any thread, one thread
// per handle at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

inline constexpr uint32_t kGenericRead = 0x80000000u;
inline constexpr uint32_t kGenericWrite = 0x40000000u;
inline constexpr uint32_t kGenericAll = 0x10000000u;

inline constexpr uint32_t kFileShareRead = 0x1;
inline constexpr uint32_t kFileShareWrite = 0x2;
inline constexpr uint32_t kFileShareDelete = 0x4;

inline constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFFu;
inline constexpr uint32_t kFileAttributeReadOnly = 0x1;
inline constexpr uint32_t kFileAttributeHidden = 0x2;
inline constexpr uint32_t kFileAttributeDirectory = 0x10;
inline constexpr uint32_t kFileAttributeArchive = 0x20;
inline constexpr uint32_t kFileAttributeNormal = 0x80;

enum class CreationDisposition {
  CreateNew,
  CreateAlways,
  OpenExisting,
  OpenAlways,
  TruncateExisting
};

// An open file. Move-only; closing happens in the destructor or Close().
class FileHandle {
 public:
  FileHandle() = default;
  explicit FileHandle(int fd);
  FileHandle(FileHandle&& other) noexcept;
  FileHandle& operator=(FileHandle&& other) noexcept;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  ~FileHandle();

  bool IsValid() const { return fd_ >= 0; }
  int fd() const { return fd_; }

  // Closes the file; false with the last error set when closing failed (the handle is closed
  // either way). Closing an invalid handle fails with kErrorInvalidHandle.
  bool Close();

 private:
  friend FileHandle CreateFile(std::wstring_view, uint32_t, uint32_t, CreationDisposition, bool);
  void Release();

  int fd_ = -1;
  uint64_t share_entry_ = 0;  // this handle's entry in the process's table of open files
};

// Opens or creates a file. `access` is kGenericRead/kGenericWrite (0 = query only), `share` what
// later opens (of this or another process) may do, `disposition` what happens when the file does
// or does not exist. On success the last error is kErrorAlreadyExists when CreateAlways or
// OpenAlways found the file, else 0. Fails (invalid handle, last error) with kErrorFileNotFound,
// kErrorPathNotFound, kErrorFileExists (CreateNew), kErrorAccessDenied (a directory, or writing a
// read-only file), kErrorSharingViolation, ... The handle is not inherited by child processes
// unless `inherit_handle`.
FileHandle CreateFile(std::wstring_view path, uint32_t access, uint32_t share,
                      CreationDisposition disposition, bool inherit_handle = false);

// Reads up to `size` bytes at the current position; `*read` is 0 at the end of the file.
bool ReadFile(FileHandle& file, void* buffer, uint32_t size, uint32_t* read);

// Writes `size` bytes at the current position; `*written` is what was stored (all of it unless
// the call fails, e.g. with kErrorDiskFull).
bool WriteFile(FileHandle& file, const void* buffer, uint32_t size, uint32_t* written);

// Positioned forms that leave the file position alone.
bool ReadFileAt(FileHandle& file, uint64_t offset, void* buffer, uint32_t size, uint32_t* read);
bool WriteFileAt(FileHandle& file, uint64_t offset, const void* buffer, uint32_t size,
                 uint32_t* written);

// Moves the position: whence 0 from the start, 1 from the current position, 2 from the end.
// A resulting negative position fails with kErrorNegativeSeek.
bool SetFilePointer(FileHandle& file, int64_t distance, int whence, int64_t* new_pos);

// Sets the length of the file to the current position.
bool SetEndOfFile(FileHandle& file);

// Writes the file's buffers to the disk.
bool FlushFileBuffers(FileHandle& file);

// The length of the file, or -1 with the last error set.
int64_t GetFileSize(FileHandle& file);

// Deletes a file. A read-only file or a directory fails with kErrorAccessDenied, a file open
// without kFileShareDelete with kErrorSharingViolation.
bool DeleteFile(std::wstring_view path);

// Moves or renames a file or directory. An existing target fails with kErrorAlreadyExists unless
// `replace_existing` (a file target is then replaced atomically; a directory never is). Files
// move across file systems by copy and delete.
bool MoveFile(std::wstring_view from, std::wstring_view to, bool replace_existing);

// Copies a file with its attributes and last-write time; the target appears complete or not at
// all. An existing target fails with kErrorFileExists when `fail_if_exists`.
bool CopyFile(std::wstring_view from, std::wstring_view to, bool fail_if_exists);

// Creates one directory; kErrorAlreadyExists when it exists, kErrorPathNotFound when its parent
// does not.
bool CreateDirectory(std::wstring_view path);

// Removes an empty directory; kErrorDirNotEmpty otherwise, kErrorDirectory for a file.
bool RemoveDirectory(std::wstring_view path);

// The attributes of a file or directory, or kInvalidFileAttributes with the last error set.
uint32_t GetFileAttributes(std::wstring_view path);

// Sets the attributes; only kFileAttributeReadOnly has an effect here.
bool SetFileAttributes(std::wstring_view path, uint32_t attributes);

// True when the path names an existing file or directory.
bool PathFileExists(std::wstring_view path);

// The last-write time in FILETIME units (100 ns since 1601-01-01 UTC).
bool GetFileLastWriteTime(std::wstring_view path, uint64_t* filetime);
bool SetFileLastWriteTime(std::wstring_view path, uint64_t filetime);

struct FindData {
  std::wstring name;
  bool is_directory = false;
  uint64_t size = 0;
  uint32_t attributes = 0;
  uint64_t last_write_time = 0;  // FILETIME units
};

// The entries of a directory whose names match the pattern of the last component ("C:\d\*.*",
// "C:\d\*.kxdt", "C:\d\name"): '*' any run, '?' one character, case-insensitive; "." and ".."
// are never listed. Sorted by name. An empty result sets kErrorFileNotFound (no match) or
// kErrorPathNotFound (no such directory).
std::vector<FindData> FindFiles(std::wstring_view dir_with_pattern);

}  // namespace platform
