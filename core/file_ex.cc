/*
 * Opens, reads, writes, seeks and closes a platform file handle, turning the class's mode and
 * share flags into access, sharing and creation arguments. Open reports failure through its return
 * value and an optional error object, while every other failing call throws CFileExException with
 * the system error code. Only a successful Open sets close_on_destroy_, so the destructor closes
 * just those handles.
 */
#include "core/file_ex.h"

#include <utility>

#include "platform/last_error.h"

namespace {

// Access is the low two bits and sharing is bits 4 to 6, so the two can be combined in one flags
// word.
constexpr uint32_t kAccessMask = 0x0003;
constexpr uint32_t kShareMask = 0x0070;
constexpr const wchar_t kInvalidHandleMessage[] = L"INVALID_HANDLE_VALUE";

uint32_t AccessFor(uint32_t flags) {
  switch (flags & kAccessMask) {
    case CFileEx::modeRead: return platform::kGenericRead;
    case CFileEx::modeWrite: return platform::kGenericWrite;
    case CFileEx::modeReadWrite: return platform::kGenericRead | platform::kGenericWrite;
    default: return 0;  // 3 gives no access rights
  }
}

uint32_t ShareFor(uint32_t flags) {
  switch (flags & kShareMask) {
    case CFileEx::shareDenyWrite: return platform::kFileShareRead;
    case CFileEx::shareDenyRead: return platform::kFileShareWrite;
    case CFileEx::shareDenyNone: return platform::kFileShareRead | platform::kFileShareWrite;
    default: return 0;  // compatibility, exclusive and unknown values share nothing
  }
}

// modeCreate alone truncates (CreateAlways), adding modeNoTruncate keeps existing content
// (OpenAlways), and without modeCreate the file must exist whatever else is set.
platform::CreationDisposition DispositionFor(uint32_t flags) {
  if (!(flags & CFileEx::modeCreate)) return platform::CreationDisposition::OpenExisting;
  if (flags & CFileEx::modeNoTruncate) return platform::CreationDisposition::OpenAlways;
  return platform::CreationDisposition::CreateAlways;
}

}  // namespace

// Only write failures pass true, so only they carry the file name in the exception message.
#define THROW_FILE_ERROR(with_name) ThrowLastError(__FILE__, __LINE__, (with_name))

CFileEx::CFileEx() = default;

CFileEx::~CFileEx() {
  if (!IsOpen() || !close_on_destroy_) return;
  try {
    Close();
  } catch (const CFileExException&) {
    // A destructor cannot report; the handle is closed either way.
  }
}

void CFileEx::ThrowLastError(const char* file, int line, bool with_name) {
  CFileExException e(static_cast<int32_t>(platform::GetLastError()),
                     with_name ? name_ : std::wstring());
  e.SetLocation(file, line);
  throw e;
}

uint64_t CFileEx::GetPosition() {
  int64_t position = 0;
  if (!platform::SetFilePointer(handle_, 0, current, &position)) THROW_FILE_ERROR(false);
  return static_cast<uint64_t>(position);
}

bool CFileEx::Open(std::wstring_view path, uint32_t flags, CFileExException* error) {
  if (IsOpen()) Abort();  // never leak an earlier handle
  name_.assign(path);
  platform::FileHandle handle = platform::CreateFile(
      path, AccessFor(flags), ShareFor(flags), DispositionFor(flags), !(flags & modeNoInherit));
  // On failure the earlier handle is already closed and name_ keeps the new path.
  if (!handle.IsValid()) {
    if (error) {
      error->set_code(static_cast<int32_t>(platform::GetLastError()));
      error->set_message(kInvalidHandleMessage);
    }
    return false;
  }
  handle_ = std::move(handle);
  close_on_destroy_ = true;
  return true;
}

uint64_t CFileEx::Seek(int64_t offset, int origin) {
  int64_t position = 0;
  if (!platform::SetFilePointer(handle_, offset, origin, &position)) THROW_FILE_ERROR(false);
  return static_cast<uint64_t>(position);
}

// Leaves the file pointer at the new end.
void CFileEx::SetLength(uint64_t length) {
  Seek(static_cast<int64_t>(length), begin);
  if (!platform::SetEndOfFile(handle_)) THROW_FILE_ERROR(false);
}

// Returns the end offset and leaves the file pointer there, not where it was.
uint64_t CFileEx::GetLength() {
  Seek(0, current);
  return Seek(0, end);
}

uint32_t CFileEx::Read(void* buffer, uint32_t count) {
  if (count == 0) return 0;
  uint32_t read = 0;
  if (!platform::ReadFile(handle_, buffer, count, &read)) THROW_FILE_ERROR(false);
  return read;
}

void CFileEx::Write(const void* buffer, uint32_t count) {
  if (count == 0) return;
  uint32_t written = 0;
  if (!platform::WriteFile(handle_, buffer, count, &written)) THROW_FILE_ERROR(true);
  // A partial write throws kShortWrite (-12) with the file name, not a system code.
  if (written < count) {
    CFileExException e(CFileExException::kShortWrite, name_);
    e.SetLocation(__FILE__, __LINE__);
    throw e;
  }
}

void CFileEx::Abort() {
  if (IsOpen()) handle_.Close();
  close_on_destroy_ = false;
  name_.clear();
}

void CFileEx::Flush() {
  if (!IsOpen()) return;
  if (!platform::FlushFileBuffers(handle_)) THROW_FILE_ERROR(false);
}

void CFileEx::Close() {
  // The close error is saved and restored because ThrowLastError reads it after the fields are
  // reset; resetting them first means a failed close still leaves the object closed.
  bool ok = true;
  uint32_t error = 0;
  if (IsOpen()) {
    ok = handle_.Close();
    error = platform::GetLastError();
  }
  close_on_destroy_ = false;
  name_.clear();
  if (!ok) {
    platform::SetLastError(error);
    THROW_FILE_ERROR(false);
  }
}
