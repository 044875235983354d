// Processes over posix_spawn, pidfds and /proc. See process.h for the contracts.
#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "platform/last_error.h"
#include "platform/text.h"
#include "platform/world.h"

extern char** environ;

namespace platform {
namespace {

// Exit status reported for a process ended by a signal we did not send: the shell's 128 + n.
constexpr uint32_t kSignalExitBase = 128;
// Poll period when the kernel offers no pidfd to wait on.
constexpr auto kFallbackPollPeriod = std::chrono::milliseconds(5);

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
  long fd = syscall(SYS_pidfd_open, pid, 0);
  if (fd >= 0) {
    fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC);
    return static_cast<int>(fd);
  }
#endif
  return -1;
}

bool PidfdSendKill(int pidfd) {
#ifdef SYS_pidfd_send_signal
  return syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0) == 0;
#else
  errno = ENOSYS;
  return false;
#endif
}

uint32_t StatusToExitCode(int status) {
  if (WIFEXITED(status)) return static_cast<uint32_t>(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return kSignalExitBase + static_cast<uint32_t>(WTERMSIG(status));
  return 0;
}

// Reaps a child nobody waits for any more, so that it does not stay a zombie.
void ReapInBackground(pid_t pid) {
  std::thread([pid] {
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

bool HasDrivePrefix(std::wstring_view path) {
  return path.size() >= 2 && path[1] == L':' &&
         ((path[0] >= L'a' && path[0] <= L'z') || (path[0] >= L'A' && path[0] <= L'Z'));
}

bool IsUncPath(std::wstring_view path) {
  return path.size() >= 2 && (path[0] == L'\\' || path[0] == L'/') &&
         (path[1] == L'\\' || path[1] == L'/');
}

bool HostFileExists(const std::string& host_path) {
  struct stat st {};
  return ::stat(host_path.c_str(), &st) == 0;
}

std::string CurrentHostDirectory() {
  char buffer[4096];
  if (!getcwd(buffer, sizeof(buffer))) return {};
  return buffer;
}

// Host path of a program named by a Windows path: absolute paths map through the drives,
// relative ones are looked up under each base directory in turn; ".exe" is tried for a name
// without extension. Empty (with the last error set) when nothing is found.
std::string ResolveProgram(std::wstring_view windows_path,
                           const std::vector<std::string>& base_dirs) {
  if (windows_path.empty() || IsUncPath(windows_path)) {
    SetLastError(windows_path.empty() ? kErrorFileNotFound : kErrorBadNetpath);
    return {};
  }
  std::vector<std::wstring> names{std::wstring(windows_path)};
  std::wstring_view last = windows_path.substr(windows_path.find_last_of(L"\\/") + 1);
  if (last.find(L'.') == std::wstring_view::npos)
    names.push_back(std::wstring(windows_path) + L".exe");

  for (const std::wstring& name : names) {
    if (HasDrivePrefix(name)) {
      std::optional<std::string> host = ToHostPath(name);
      if (!host) {
        SetLastError(kErrorPathNotFound);
        return {};
      }
      if (HostFileExists(*host)) return *host;
      continue;
    }
    std::string relative = WideToUtf8(name);
    std::replace(relative.begin(), relative.end(), '\\', '/');
    if (!relative.empty() && relative[0] == '/') relative.erase(0, 1);
    for (const std::string& base : base_dirs) {
      if (base.empty()) continue;
      std::string candidate = base + "/" + relative;
      if (HostFileExists(candidate)) return candidate;
    }
  }
  SetLastError(kErrorFileNotFound);
  return {};
}

// Checks that the file is something this platform can start (an ELF program or a "#!"
// script) and gives its owner the execute permission when it lacks it. Downloaded packages
// arrive without any execute bit; only the owner's bit is added, and only on the file that is
// about to run.
bool PrepareProgramFile(const std::string& host_path) {
  struct stat st {};
  if (::stat(host_path.c_str(), &st) != 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    SetLastError(kErrorAccessDenied);
    return false;
  }
  int fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetLastErrorFromErrno(errno);
    return false;
  }
  char magic[4] = {};
  ssize_t got = ::read(fd, magic, sizeof(magic));
  ::close(fd);
  bool is_elf = got == 4 && std::memcmp(magic,
                                        "\x7f"
                                        "ELF",
                                        4) == 0;
  bool is_script = got >= 2 && magic[0] == '#' && magic[1] == '!';
  if (!is_elf && !is_script) {
    SetLastError(kErrorBadExeFormat);
    return false;
  }
  if ((st.st_mode & S_IXUSR) == 0 && st.st_uid == geteuid()) {
    if (::chmod(host_path.c_str(), (st.st_mode & 07777) | S_IXUSR) != 0) {
      SetLastErrorFromErrno(errno);
      return false;
    }
  }
  return true;
}

// The whole of a small file such as a /proc entry; empty when it cannot be read. Plain system
// calls: a process that ends while its entry is read makes read() fail (ESRCH), which a C++
// file stream would turn into an exception.
std::string ReadSmallFile(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string content;
  char buffer[4096];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) content.clear();
    if (got <= 0) break;
    content.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return content;
}

bool StartsWithShebang(const std::string& host_path) {
  struct stat st {};
  if (::stat(host_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  int fd = ::open(host_path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  char magic[2] = {};
  ssize_t got = ::read(fd, magic, 2);
  ::close(fd);
  return got == 2 && magic[0] == '#' && magic[1] == '!';
}

std::string HostBaseName(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Reads one /proc entry. False when the process is gone.
bool ReadProcess(uint32_t pid, ProcessInfo* info) {
  const std::string dir = "/proc/" + std::to_string(pid);
  std::string comm = ReadSmallFile(dir + "/comm");
  if (comm.empty()) return false;  // ended during the walk
  if (comm.back() == '\n') comm.pop_back();

  std::string cmdline = ReadSmallFile(dir + "/cmdline");
  std::vector<std::string> args;
  for (size_t start = 0; start < cmdline.size();) {
    size_t end = cmdline.find('\0', start);
    if (end == std::string::npos) end = cmdline.size();
    args.push_back(cmdline.substr(start, end - start));
    start = end + 1;
  }

  std::string image;
  char link[4096];
  ssize_t n = ::readlink((dir + "/exe").c_str(), link, sizeof(link) - 1);
  if (n > 0) {
    image.assign(link, static_cast<size_t>(n));
    static constexpr std::string_view kDeletedSuffix = " (deleted)";
    if (image.size() > kDeletedSuffix.size() && image.ends_with(kDeletedSuffix)) {
      image.resize(image.size() - kDeletedSuffix.size());
    }
    // A "#!" script runs inside its interpreter; the program the process stands for is the
    // script, which the kernel passes as the first argument that is not an option.
    for (size_t i = 1; i < args.size() && i <= 3; ++i) {
      if (args[i].empty() || args[i][0] == '-') continue;
      if (args[i][0] == '/' && StartsWithShebang(args[i])) image = args[i];
      break;
    }
  }

  info->pid = pid;
  info->exe_path = image.empty() ? std::wstring() : ToWindowsPath(image);
  std::string name;
  if (!image.empty()) {
    name = HostBaseName(image);
  } else if (!args.empty() && !args[0].empty()) {
    name = HostBaseName(args[0]);
  } else {
    name = comm;
  }
  info->exe_name = Utf8ToWide(name);
  return true;
}

std::wstring DirectoryPrefix(std::wstring_view directory) {
  std::wstring prefix(directory);
  std::replace(prefix.begin(), prefix.end(), L'/', L'\\');
  while (!prefix.empty() && prefix.back() == L'\\') prefix.pop_back();
  prefix.push_back(L'\\');
  return prefix;
}

}  // namespace

std::vector<std::wstring> SplitCommandLine(std::wstring_view line) {
  std::vector<std::wstring> args;
  size_t i = 0;
  while (i < line.size() && IsBlank(line[i])) ++i;
  if (i == line.size()) return args;

  // The program name: quotes group, backslashes are plain characters.
  std::wstring program;
  if (line[i] == L'"') {
    ++i;
    while (i < line.size() && line[i] != L'"') program.push_back(line[i++]);
    if (i < line.size()) ++i;  // closing quote
  } else {
    while (i < line.size() && !IsBlank(line[i])) program.push_back(line[i++]);
  }
  args.push_back(std::move(program));

  while (true) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i == line.size()) break;
    std::wstring arg;
    bool quoted = false;
    while (i < line.size() && (quoted || !IsBlank(line[i]))) {
      if (line[i] == L'\\') {
        size_t slashes = 0;
        while (i < line.size() && line[i] == L'\\') {
          ++slashes;
          ++i;
        }
        if (i < line.size() && line[i] == L'"') {
          arg.append(slashes / 2, L'\\');
          if (slashes % 2 == 1) {
            arg.push_back(L'"');
            ++i;
          }
          // An even count leaves the quote to the quoting logic below.
        } else {
          arg.append(slashes, L'\\');
        }
        continue;
      }
      if (line[i] == L'"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == L'"') {
          arg.push_back(L'"');  // "" inside quotes is a literal quote
          i += 2;
          continue;
        }
        quoted = !quoted;
        ++i;
        continue;
      }
      arg.push_back(line[i++]);
    }
    args.push_back(std::move(arg));
  }
  return args;
}

ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept { *this = std::move(other); }

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept {
  if (this == &other) return *this;
  Close();
  pid_ = std::exchange(other.pid_, 0);
  pidfd_ = std::exchange(other.pidfd_, -1);
  is_child_ = std::exchange(other.is_child_, false);
  reaped_ = std::exchange(other.reaped_, false);
  terminated_ = std::exchange(other.terminated_, false);
  terminate_code_ = std::exchange(other.terminate_code_, 0);
  exit_code_ = std::exchange(other.exit_code_, 0);
  return *this;
}

ProcessHandle::~ProcessHandle() { Close(); }

void ProcessHandle::Close() {
  if (pid_ != 0 && is_child_ && !reaped_) ReapInBackground(static_cast<pid_t>(pid_));
  if (pidfd_ >= 0) ::close(pidfd_);
  pid_ = 0;
  pidfd_ = -1;
  is_child_ = false;
  reaped_ = false;
}

bool ProcessHandle::Wait(uint32_t timeout_ms, uint32_t* exit_code) {
  if (pid_ == 0) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  auto finish = [&](uint32_t code) {
    exit_code_ = code;
    if (exit_code) *exit_code = code;
    return true;
  };
  if (reaped_) return finish(exit_code_);

  const bool infinite = timeout_ms == kInfiniteWait;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  auto remaining_ms = [&]() -> int {
    if (infinite) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::clamp<int64_t>(left.count(), 0, 1 << 30));
  };

  // Wait until the process has ended (its pidfd turns readable), or time runs out.
  if (pidfd_ >= 0) {
    while (true) {
      pollfd pfd{pidfd_, POLLIN, 0};
      int ready = ::poll(&pfd, 1, remaining_ms());
      if (ready > 0) break;
      if (ready == 0) {
        SetLastError(kErrorTimeout);
        return false;
      }
      if (errno != EINTR) {
        SetLastErrorFromErrno(errno);
        return false;
      }
    }
  }

  if (is_child_) {
    while (true) {
      int status = 0;
      pid_t got = ::waitpid(static_cast<pid_t>(pid_), &status, pidfd_ >= 0 ? 0 : WNOHANG);
      if (got == static_cast<pid_t>(pid_)) {
        reaped_ = true;
        uint32_t code = StatusToExitCode(status);
        if (terminated_ && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) {
          code = terminate_code_;
        }
        return finish(code);
      }
      if (got < 0 && errno != EINTR) {
        SetLastErrorFromErrno(errno);
        return false;
      }
      if (got == 0) {
        if (remaining_ms() == 0) {
          SetLastError(kErrorTimeout);
          return false;
        }
        std::this_thread::sleep_for(kFallbackPollPeriod);
      }
    }
  }

  // Not our child: its status belongs to its parent. Without a pidfd, watch it by signal 0.
  if (pidfd_ < 0) {
    while (::kill(static_cast<pid_t>(pid_), 0) == 0 || errno == EPERM) {
      if (remaining_ms() == 0) {
        SetLastError(kErrorTimeout);
        return false;
      }
      std::this_thread::sleep_for(kFallbackPollPeriod);
    }
  }
  reaped_ = true;
  return finish(terminated_ ? terminate_code_ : 0);
}

bool ProcessHandle::Terminate(uint32_t exit_code) {
  if (pid_ == 0) {
    SetLastError(kErrorInvalidHandle);
    return false;
  }
  if (reaped_) {
    SetLastError(kErrorAccessDenied);  // as Windows answers for a process that has ended
    return false;
  }
  bool sent = pidfd_ >= 0 ? PidfdSendKill(pidfd_) : ::kill(static_cast<pid_t>(pid_), SIGKILL) == 0;
  if (!sent) {
    if (pidfd_ >= 0 && errno == ENOSYS) {
      sent = ::kill(static_cast<pid_t>(pid_), SIGKILL) == 0;
    }
    if (!sent) {
      // The process has already ended (a zombie still accepts signals; a gone one does not).
      SetLastError(errno == EPERM ? kErrorAccessDenied : ErrnoToWindowsError(errno));
      return false;
    }
  }
  terminated_ = true;
  terminate_code_ = exit_code;
  return true;
}

std::optional<ProcessHandle> CreateProcess(std::wstring_view application_path,
                                           std::wstring_view command_line,
                                           std::wstring_view working_dir) {
  std::string host_cwd;
  if (!working_dir.empty()) {
    std::optional<std::string> mapped = ToHostPath(working_dir);
    struct stat st {};
    if (!mapped || ::stat(mapped->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      SetLastError(kErrorDirectory);
      return std::nullopt;
    }
    host_cwd = *mapped;
  }

  std::vector<std::wstring> args = SplitCommandLine(command_line);
  std::wstring program = application_path.empty() ? (args.empty() ? std::wstring() : args.front())
                                                  : std::wstring(application_path);
  if (program.empty()) {
    SetLastError(kErrorInvalidParameter);
    return std::nullopt;
  }
  if (args.empty()) args.push_back(program);

  std::string host_program = ResolveProgram(program, {host_cwd, CurrentHostDirectory()});
  if (host_program.empty()) return std::nullopt;
  if (!PrepareProgramFile(host_program)) return std::nullopt;

  std::vector<std::string> narrow_args;
  narrow_args.reserve(args.size());
  for (const std::wstring& arg : args) narrow_args.push_back(WideToUtf8(arg));
  std::vector<char*> argv;
  for (std::string& arg : narrow_args) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  if (!host_cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, host_cwd.c_str());
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  // The child starts with default signal dispositions and an empty mask, whatever this
  // process (curl ignores SIGPIPE, workers block signals) has set.
  sigset_t all, none;
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  int rc = posix_spawn(&pid, host_program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) {
    SetLastError(rc == ENOEXEC ? kErrorBadExeFormat : ErrnoToWindowsError(rc));
    return std::nullopt;
  }

  ProcessHandle handle;
  handle.pid_ = static_cast<uint32_t>(pid);
  handle.pidfd_ = PidfdOpen(pid);
  handle.is_child_ = true;
  return handle;
}

std::optional<ProcessHandle> OpenProcess(uint32_t pid) {
  if (pid == 0) {
    SetLastError(kErrorInvalidParameter);
    return std::nullopt;
  }
  int pidfd = PidfdOpen(static_cast<pid_t>(pid));
  if (pidfd < 0 && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) {
    SetLastError(kErrorInvalidParameter);
    return std::nullopt;
  }
  ProcessHandle handle;
  handle.pid_ = pid;
  handle.pidfd_ = pidfd;
  return handle;
}

std::vector<ProcessInfo> ListProcesses() {
  std::vector<ProcessInfo> result;
  DIR* proc = ::opendir("/proc");
  if (!proc) {
    SetLastErrorFromErrno(errno);
    return result;
  }
  while (dirent* entry = ::readdir(proc)) {
    const char* name = entry->d_name;
    if (*name < '1' || *name > '9') continue;
    char* end = nullptr;
    unsigned long pid = std::strtoul(name, &end, 10);
    if (*end != '\0' || pid == 0 || pid > UINT32_MAX) continue;
    ProcessInfo info;
    if (ReadProcess(static_cast<uint32_t>(pid), &info)) result.push_back(std::move(info));
  }
  ::closedir(proc);
  std::sort(result.begin(), result.end(),
            [](const ProcessInfo& a, const ProcessInfo& b) { return a.pid < b.pid; });
  return result;
}

std::vector<ProcessInfo> FindProcessesByName(std::wstring_view file_name) {
  std::vector<ProcessInfo> found;
  if (file_name.empty()) return found;
  for (ProcessInfo& info : ListProcesses()) {
    if (EqualsIgnoreCase(info.exe_name, file_name)) found.push_back(std::move(info));
  }
  return found;
}

std::vector<ProcessInfo> FindProcessesInDirectory(std::wstring_view directory) {
  std::vector<ProcessInfo> found;
  if (directory.empty()) return found;
  const std::wstring prefix = DirectoryPrefix(directory);
  for (ProcessInfo& info : ListProcesses()) {
    if (info.exe_path.size() > prefix.size() &&
        EqualsIgnoreCase(std::wstring_view(info.exe_path).substr(0, prefix.size()), prefix)) {
      found.push_back(std::move(info));
    }
  }
  return found;
}

}  // namespace platform
