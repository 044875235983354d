// Process helpers of the installer: finding and stopping a running launcher, and starting
// programs with or without waiting. Free functions over platform/process.h; any thread.
#pragma once

#include <cstdint>
#include <string_view>

namespace util {

// Asks for the right to open other users' processes. This platform has no such privilege:
// access is the kernel's decision per process, so this is always true.
bool EnableDebugPrivilege();

// Id of the first process other than this one whose program lies in `directory` or below it
// (compared without regard to case; slashes and trailing backslashes do not matter), or 0.
// Processes whose program cannot be read are skipped.
uint32_t FindProcessInDirectory(std::wstring_view directory);

// Ends every process (other than this one) whose program file name is `file_name` (without
// regard to case) with exit code 0. One that cannot be ended is logged at ERRO
// "OpenProcess Error!". Returns the number of matching processes, ended or not.
int KillProcessesByName(std::wstring_view file_name);

// Starts a program (see platform::CreateProcess for how the application path and the command
// line name it) and lets it run on its own. 0 on success, else the Windows error code.
uint32_t RunProcess(std::wstring_view application, std::wstring_view command_line);

// The same, but waits until the program has ended. 0 when it was started and ended, else the
// Windows error code of the start.
uint32_t RunProcessAndWait(std::wstring_view application, std::wstring_view command_line);

}  // namespace util
