// Process helpers. See process_util.h.
#include "util/process_util.h"

#include <optional>

#include "logger/log.h"
#include "platform/clock.h"
#include "platform/last_error.h"
#include "platform/process.h"
#include "util/path_util.h"

namespace util {

bool EnableDebugPrivilege() { return true; }

uint32_t FindProcessInDirectory(std::wstring_view directory) {
  // The caller's own id is skipped, so a caller whose program lies in the directory gets another
  // process or 0.
  const uint32_t self = platform::GetCurrentProcessId();
  for (const platform::ProcessInfo& info :
       platform::FindProcessesInDirectory(NormalisePath(directory))) {
    if (info.pid != self) return info.pid;
  }
  return 0;
}

int KillProcessesByName(std::wstring_view file_name) {
  const uint32_t self = platform::GetCurrentProcessId();
  int matched = 0;
  for (const platform::ProcessInfo& info : platform::FindProcessesByName(file_name)) {
    if (info.pid == self) continue;
    // The process is counted before it is opened, so the result includes processes that could not
    // be ended.
    ++matched;
    std::optional<platform::ProcessHandle> process = platform::OpenProcess(info.pid);
    // A failed open and a failed termination are logged with the same message.
    if (!process || !process->Terminate(0)) {
      LOG_ERRO(L"OpenProcess Error!");
    }
  }
  return matched;
}

uint32_t RunProcess(std::wstring_view application, std::wstring_view command_line) {
  std::optional<platform::ProcessHandle> process =
      platform::CreateProcess(application, command_line, L"");
  // The error code is read straight after the failed create, before any other call can change it.
  if (!process) return platform::GetLastError();
  return 0;
}

uint32_t RunProcessAndWait(std::wstring_view application, std::wstring_view command_line) {
  std::optional<platform::ProcessHandle> process =
      platform::CreateProcess(application, command_line, L"");
  if (!process) return platform::GetLastError();
  // The wait's outcome is not checked, and the program's exit code is not returned. Once the start
  // succeeds, the result is 0.
  process->Wait(platform::kInfiniteWait, nullptr);
  return 0;
}

}  // namespace util
