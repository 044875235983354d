// The shell's "open" verb over xdg-open. See shell.h.
#include "platform/shell.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

#include "platform/last_error.h"
#include "platform/text.h"
#include "platform/world.h"

// Passed to posix_spawnp so that the opener inherits this process's environment.
extern char** environ;

namespace platform {
namespace {

constexpr const char* kShellLogVariable = "MINI_DOWNLOADER_SHELL_LOG";
constexpr const char* kOpener = "xdg-open";

// Guards the function held by Hook(), so that setting the hook and reading it may happen on
// different threads.
std::mutex g_hook_mutex;
std::function<bool(std::wstring_view)>& Hook() {
  static std::function<bool(std::wstring_view)> hook;
  return hook;
}

bool HasDrivePrefix(std::wstring_view path) {
  return path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/') &&
         ((path[0] >= L'a' && path[0] <= L'z') || (path[0] >= L'A' && path[0] <= L'Z'));
}

// The file is opened for each record with O_APPEND, so each record is appended at the end of the
// file. A short write counts as a failure.
bool AppendToLog(const char* log_path, const std::string& line) {
  int fd = ::open(log_path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  std::string record = line + "\n";
  bool ok = ::write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size());
  if (!ok) SetLastError(kErrorWriteFault);
  ::close(fd);
  return ok;
}

bool LaunchOpener(const std::string& target) {
  std::string opener = kOpener;
  std::string argument = target;
  // argv needs non-const char pointers, hence the local copies of both strings.
  char* argv[] = {opener.data(), argument.data(), nullptr};
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  // The child keeps only descriptors 0, 1 and 2.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  // Resets every signal to its default action and clears the mask, so that neither this process's
  // handlers nor its blocked signals carry over into the opener.
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, kOpener, &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawnp returns its error number rather than setting errno.
  if (rc != 0) {
    SetLastError(ErrnoToWindowsError(rc));
    return false;
  }
  // Nobody waits for the opener; reap it so that it does not linger as a zombie.
  std::thread([pid] {
    int status = 0;
    // Retries only when waitpid is interrupted by a signal; any other failure ends the thread.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

}  // namespace

void SetShellOpenHookForTesting(std::function<bool(std::wstring_view target)> hook) {
  std::lock_guard<std::mutex> lock(g_hook_mutex);
  Hook() = std::move(hook);
}

bool ShellOpen(std::wstring_view target) {
  // An empty target sets kErrorFileNotFound; a target that begins with '-' sets
  // kErrorInvalidParameter.
  if (target.empty() || target.front() == L'-') {
    SetLastError(target.empty() ? kErrorFileNotFound : kErrorInvalidParameter);
    return false;
  }
  std::string host_target;
  // Drive paths go through ToHostPath; any other target, such as a URL, is passed on unchanged as
  // UTF-8.
  if (HasDrivePrefix(target)) {
    std::optional<std::string> mapped = ToHostPath(target);
    if (!mapped) {
      SetLastError(kErrorPathNotFound);
      return false;
    }
    host_target = *mapped;
  } else {
    host_target = WideToUtf8(target);
  }

  // The hook is copied under the lock and called after it is released.
  std::function<bool(std::wstring_view)> hook;
  {
    std::lock_guard<std::mutex> lock(g_hook_mutex);
    hook = Hook();
  }
  if (hook) return hook(target);  // called outside the lock: a hook may open again
  // Checked after the hook and read on every call; an empty value counts as unset.
  if (const char* log = std::getenv(kShellLogVariable); log && *log) {
    return AppendToLog(log, host_target);
  }
  return LaunchOpener(host_target);
}

}  // namespace platform
