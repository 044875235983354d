// Processes: start a program with a Windows command line, wait for it, terminate it, and walk
// the running processes with their executables as Windows paths. Stands in for CreateProcessW,
// TerminateProcess and the process snapshot. Free functions and the RAII ProcessHandle; any
// thread (a handle itself is used by one thread at a time).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/shell.h"

namespace platform {

// A Windows-style error for a file that is neither an ELF program nor a "#!" script.
inline constexpr uint32_t kErrorBadExeFormat = 193;

// Wait() without a time limit.
inline constexpr uint32_t kInfiniteWait = 0xFFFFFFFFu;

// One running process.
struct ProcessInfo {
  uint32_t pid = 0;
  // Windows path of the program image; empty when it cannot be read (another user's process)
  // or lies outside every mapped drive. For a "#!" script this is the script, not its
  // interpreter.
  std::wstring exe_path;
  // File name of the image ("KelmoLauncher.exe"); known even when exe_path is empty (then
  // taken from the process's command line or, failing that, its short kernel name).
  std::wstring exe_name;
};

// A started or opened process. Move-only. Closing a handle leaves the process running, as on
// Windows; a child of ours that was never waited for is reaped in the background.
class ProcessHandle {
 public:
  ProcessHandle() = default;
  ProcessHandle(ProcessHandle&& other) noexcept;
  ProcessHandle& operator=(ProcessHandle&& other) noexcept;
  ProcessHandle(const ProcessHandle&) = delete;
  ProcessHandle& operator=(const ProcessHandle&) = delete;
  ~ProcessHandle();

  bool IsValid() const { return pid_ != 0; }
  uint32_t pid() const { return pid_; }

  // Waits up to timeout_ms (kInfiniteWait: no limit) for the process to end. True when it
  // ended; then *exit_code (if given) receives its exit status: the value passed to exit(),
  // the code given to Terminate() when we ended it, 128 + the signal number when a signal
  // killed it, or 0 for a process that is not our child (its status is not ours to read).
  // False with kErrorTimeout when it is still running, or another error on failure.
  bool Wait(uint32_t timeout_ms, uint32_t* exit_code);

  // Ends the process at once (SIGKILL); Wait() then reports exit_code. False with the last
  // error set when the process cannot be signalled (kErrorAccessDenied for another user's).
  bool Terminate(uint32_t exit_code);

 private:
  friend std::optional<ProcessHandle> CreateProcess(std::wstring_view, std::wstring_view,
                                                    std::wstring_view);
  friend std::optional<ProcessHandle> OpenProcess(uint32_t);
  void Close();

  uint32_t pid_ = 0;
  int pidfd_ = -1;         // a pidfd when the kernel offers one, else -1
  bool is_child_ = false;  // started by us: we reap it and read its status
  bool reaped_ = false;
  bool terminated_ = false;
  uint32_t terminate_code_ = 0;
  uint32_t exit_code_ = 0;
};

// Splits a Windows command line into arguments by the rules of CommandLineToArgvW: blanks
// separate arguments outside quotes; 2n backslashes before a quote give n backslashes and the
// quote toggles quoting; 2n+1 backslashes give n backslashes and a literal quote; other
// backslashes are literal; "" inside quotes is a literal quote. The first argument (the program)
// ends at the first blank outside quotes and takes backslashes literally.
std::vector<std::wstring> SplitCommandLine(std::wstring_view command_line);

// Starts a program. application_path (a Windows path) names the program; when it is empty the
// first argument of command_line does (an absolute Windows path, or relative to working_dir
// and then to the current directory, with ".exe" tried when it has no extension). The program
// receives SplitCommandLine(command_line) as its arguments (just the program path when the
// command line is empty). working_dir (a Windows path) is its current directory; empty keeps
// ours. The environment is inherited, descriptors other than 0-2 are not.
//
// The program may be an ELF file or a "#!" script of any name (".exe" included). A file that
// came from a download carries no execute permission: just before starting it, the execute bit
// is added for its owner only, on that one file and never on anything else. Returns nullopt
// with the last error set (kErrorFileNotFound, kErrorPathNotFound, kErrorDirectory for a bad
// working directory, kErrorBadExeFormat, kErrorAccessDenied, ...).
std::optional<ProcessHandle> CreateProcess(std::wstring_view application_path,
                                           std::wstring_view command_line,
                                           std::wstring_view working_dir);

// Opens a running process by id (to wait for it or end it). nullopt with kErrorInvalidParameter
// when no such process exists.
std::optional<ProcessHandle> OpenProcess(uint32_t pid);

// Every running process, ordered by id. Processes that end during the walk are left out.
std::vector<ProcessInfo> ListProcesses();

// The running processes whose image file name equals `file_name` (without regard to case).
std::vector<ProcessInfo> FindProcessesByName(std::wstring_view file_name);

// The running processes whose image path lies in `directory` or below it (a Windows path,
// compared without regard to case; slashes and a trailing backslash do not matter).
std::vector<ProcessInfo> FindProcessesInDirectory(std::wstring_view directory);

}  // namespace platform
