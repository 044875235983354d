// A named, system-wide mutex for the single-instance guard. Stands in for CreateMutexW: an
// exclusive flock on a lock file named after the mutex in $XDG_RUNTIME_DIR (else /tmp, with the
// user id in the file name). The kernel drops the lock when the holder exits or is killed, so a
// crashed instance never blocks the next one. Owned by whoever creates it; any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace platform {

class NamedMutex {
 public:
  // Opens the mutex `name` and takes it when no other holder has it. Returns the mutex, and
  // *already_exists (if given) tells whether another holder (another process, or another
  // NamedMutex of this process) has it; then the returned object holds nothing and the last
  // error is kErrorAlreadyExists, as CreateMutexW reports. Returns nullptr with the last error
  // set when the lock file cannot be opened; an empty name is kErrorInvalidName.
  static std::unique_ptr<NamedMutex> Create(std::wstring_view name, bool* already_exists);

  ~NamedMutex();
  NamedMutex(const NamedMutex&) = delete;
  NamedMutex& operator=(const NamedMutex&) = delete;

  // True when this object holds the mutex.
  bool owns() const { return owns_; }

  // Host path of the lock file that stands for `name` (for diagnostics and tests).
  static std::string LockFilePath(std::wstring_view name);

 private:
  NamedMutex(int fd, bool owns) : fd_(fd), owns_(owns) {}
  int fd_ = -1;
  bool owns_ = false;
};

}  // namespace platform
