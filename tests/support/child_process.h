// A server process started by a fixture: its own process group, killed when the thread that
// started it dies (PR_SET_PDEATHSIG), output sent to a file, stopped by the destructor with a
// polite signal first and SIGKILL to the whole group after a grace period. What it started and
// left running after it ended (a launcher the program under test started) lives on until the
// destructor. Owned by the fixture that started it; used from the thread that created it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace mdtest {

class ChildProcess {
 public:
  // Starts argv[0] (searched in PATH) with `argv`, stdout and stderr appended to `output_log`,
  // stdin from /dev/null. Throws std::runtime_error when the process cannot be created.
  ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& output_log);
  // The same with stderr appended to `error_log` instead, apart from stdout.
  ChildProcess(const std::vector<std::string>& argv, const std::filesystem::path& output_log,
               const std::filesystem::path& error_log);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // True while the process has not exited (reaps it when it has).
  bool Running();
  // Sends `polite_signal`, waits up to `grace` for the exit, then SIGKILLs the process group and
  // reaps; a process that already ended is only reaped. Safe to call more than once. Returns
  // the wait status, or -1 when it was never started.
  int Stop(int polite_signal, std::chrono::milliseconds grace = std::chrono::seconds(5));

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
  int status_ = -1;
};

// Runs `argv` to completion (output appended to `output_log`), killing it after `timeout`.
// Returns its exit code, or -1 when it was killed or did not exit normally.
int RunAndWait(const std::vector<std::string>& argv, const std::filesystem::path& output_log,
               std::chrono::milliseconds timeout = std::chrono::seconds(60));

// What a command-line tool printed, standard output and standard error apart.
struct ToolRun {
  int exit_code = -1;  // -1: killed at the time-out or ended by a signal
  std::string out;
  std::string err;
};

// Runs `argv` to completion with its output captured (stdin from /dev/null), killing it after
// `timeout`. Throws std::runtime_error when the process cannot be created.
ToolRun RunTool(const std::vector<std::string>& argv,
                std::chrono::milliseconds timeout = std::chrono::seconds(60));

// True when `name` resolves to an executable in PATH (or is an executable path).
bool HaveProgram(const std::string& name);

}  // namespace mdtest
