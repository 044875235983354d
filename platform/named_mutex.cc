// Named mutex over flock. See named_mutex.h.
#include "platform/named_mutex.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/last_error.h"
#include "platform/text.h"

namespace platform {
namespace {

constexpr const char* kLockFilePrefix = "mini_downloader-mutex-";
// Names whose encoded form would pass this many bytes are replaced by a digest of the name, to
// stay well inside the 255-byte limit of a file name.
constexpr size_t kMaxEncodedName = 160;

bool IsPlainNameByte(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
         c == '_' || c == '-';
}

// A file-name-safe, collision-free spelling of the mutex name: plain bytes stay, every other
// byte of its UTF-8 becomes %XX. Windows mutex names are case-sensitive, so are these.
std::string EncodeName(std::wstring_view name) {
  std::string utf8 = WideToUtf8(name);
  std::string encoded;
  for (unsigned char c : utf8) {
    if (IsPlainNameByte(c)) {
      encoded.push_back(static_cast<char>(c));
    } else {
      char hex[4];
      std::snprintf(hex, sizeof(hex), "%%%02X", c);
      encoded += hex;
    }
  }
  if (encoded.size() <= kMaxEncodedName) return encoded;
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : utf8) {
    hash ^= c;
    hash *= 1099511628211ull;
  }
  char digest[32];
  std::snprintf(digest, sizeof(digest), "%016llx", static_cast<unsigned long long>(hash));
  return encoded.substr(0, kMaxEncodedName - 17) + "~" + digest;
}

}  // namespace

std::string NamedMutex::LockFilePath(std::wstring_view name) {
  const char* runtime_dir = std::getenv("XDG_RUNTIME_DIR");
  if (runtime_dir && *runtime_dir == '/') {
    return std::string(runtime_dir) + "/" + kLockFilePrefix + EncodeName(name);
  }
  // /tmp is shared by every user: keep each user's mutexes apart.
  return std::string("/tmp/") + kLockFilePrefix + std::to_string(geteuid()) + "-" +
         EncodeName(name);
}

std::unique_ptr<NamedMutex> NamedMutex::Create(std::wstring_view name, bool* already_exists) {
  if (already_exists) *already_exists = false;
  if (name.empty()) {
    SetLastError(kErrorInvalidName);
    return nullptr;
  }
  const std::string path = LockFilePath(name);
  // O_NOFOLLOW: a link planted under the lock file's name in /tmp is refused, not followed.
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return nullptr;
  }
  int rc;
  do {
    rc = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    if (errno != EWOULDBLOCK) {
      SetLastErrorFromErrno(errno);
      ::close(fd);
      return nullptr;
    }
    if (already_exists) *already_exists = true;
    SetLastError(kErrorAlreadyExists);
    return std::unique_ptr<NamedMutex>(new NamedMutex(fd, false));
  }
  SetLastError(kErrorSuccess);
  return std::unique_ptr<NamedMutex>(new NamedMutex(fd, true));
}

NamedMutex::~NamedMutex() {
  // The lock file stays: removing it would let a newcomer lock a fresh file while a waiter still
  // holds the old one. Closing the descriptor releases the lock.
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace platform
