// The core library's file object: a thin wrapper over a platform file handle with bit-flag open
// modes and 64-bit positions. Every failure after opening throws CFileExException; Open reports
// through its result. Owned by one thread at a time.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/exception.h"
#include "platform/file.h"

class CFileEx {
 public:
  // Access (mask 0x0003).
  static constexpr uint32_t modeRead = 0x0000;
  static constexpr uint32_t modeWrite = 0x0001;
  static constexpr uint32_t modeReadWrite = 0x0002;
  // Sharing (mask 0x0070).
  static constexpr uint32_t shareExclusive = 0x0010;
  static constexpr uint32_t shareDenyWrite = 0x0020;  // others may read
  static constexpr uint32_t shareDenyRead = 0x0030;   // others may write
  static constexpr uint32_t shareDenyNone = 0x0040;   // others may read and write
  static constexpr uint32_t modeNoInherit = 0x0080;
  static constexpr uint32_t modeCreate = 0x1000;  // create or truncate
  static constexpr uint32_t modeNoTruncate =
      0x2000;                                     // with modeCreate: open or create, keep content
  static constexpr uint32_t typeBinary = 0x8000;  // accepted, no effect

  // Seek origins.
  static constexpr int begin = 0;
  static constexpr int current = 1;
  static constexpr int end = 2;

  CFileEx();
  virtual ~CFileEx();
  CFileEx(const CFileEx&) = delete;
  CFileEx& operator=(const CFileEx&) = delete;

  virtual uint64_t GetPosition();
  // Opens the Windows path |path| with |flags|. On failure returns false and, if |error| is
  // given, sets its code to the system error and its message to "INVALID_HANDLE_VALUE".
  virtual bool Open(std::wstring_view path, uint32_t flags, CFileExException* error = nullptr);
  // Moves the position; |origin| is begin, current or end. Returns the new position.
  virtual uint64_t Seek(int64_t offset, int origin);
  // Sets the end of file at |length|; the position is left there.
  virtual void SetLength(uint64_t length);
  // The file's length; leaves the position at the end of the file.
  virtual uint64_t GetLength();
  // Reads up to |count| bytes; returns the bytes read (0 at end of file or for a count of 0).
  virtual uint32_t Read(void* buffer, uint32_t count);
  // Writes all |count| bytes or throws (with the file's name as message).
  virtual void Write(const void* buffer, uint32_t count);
  // Closes without reporting errors and clears the name. Never throws.
  virtual void Abort();
  virtual void Flush();
  // Closes, clears the name, then throws if closing failed.
  virtual void Close();

  bool IsOpen() const { return handle_.IsValid(); }
  const std::wstring& name() const { return name_; }

 private:
  [[noreturn]] void ThrowLastError(const char* file, int line, bool with_name);

  platform::FileHandle handle_;
  bool close_on_destroy_ = false;
  std::wstring name_;
};
