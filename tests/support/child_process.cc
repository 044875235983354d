/*
 * Runs helper programs for tests as children, each in its own process group. The constructor forks
 * and execs with stdin from /dev/null and output in log files. Running polls with a non-blocking
 * wait and keeps the status once the child is reaped, and Stop escalates from a chosen signal to
 * SIGKILL on the whole group. RunAndWait and RunTool build on these through WaitForExit, which
 * polls Running until the exit or the time-out, and HaveProgram lets a test check that a program
 * exists before starting it.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "tests/support/temp_dir.h"

namespace mdtest {

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::filesystem::path& output_log)
    : ChildProcess(argv, output_log, output_log) {}

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::filesystem::path& output_log,
                           const std::filesystem::path& error_log) {
  // argv[0] is the program execvp searches for, so an empty vector has nothing to run; rejecting
  // it before any descriptor is opened leaves nothing to clean up.
  if (argv.empty()) throw std::invalid_argument("empty argv");
  // Everything the child needs is prepared before fork: only async-signal-safe calls after it.
  std::vector<char*> args;
  // The pointers point into argv's strings; the child still sees them after fork because it gets a
  // copy of the parent's memory.
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const int out = open(output_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (out < 0) throw std::runtime_error("cannot open " + output_log.string());
  // When both logs are the same path, stderr is a duplicate of stdout's descriptor, so both
  // streams share one open file instead of two separate opens.
  const int err = error_log == output_log
                      ? fcntl(out, F_DUPFD_CLOEXEC, 0)
                      : open(error_log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (err < 0) {
    close(out);
    throw std::runtime_error("cannot open " + error_log.string());
  }
  // The three descriptors carry O_CLOEXEC, but the dup2 copies made in the child do not carry the
  // flag, so only fds 0, 1 and 2 reach the exec'd program.
  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  // Taken before fork so the child can compare getppid() with it after arming the death signal.
  const pid_t parent = getpid();

  pid_ = fork();
  if (pid_ == 0) {
    // The parent makes the same setpgid call after fork, so the group exists whichever side runs
    // first.
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);  // the parent died before the line above
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    // Closes every inherited descriptor from 3 upward, including any the test opened without
    // close-on-exec, so the program keeps only the three standard streams.
    close_range(3, ~0U, 0);
    // An ignored signal disposition survives exec, so SIGPIPE is reset to its default in case the
    // test process ignores it.
    signal(SIGPIPE, SIG_DFL);
    execvp(args[0], args.data());
    // Reached only when execvp failed; the message goes to the error log through fd 2, and 127 is
    // the exit code.
    const char msg[] = "mdtest: exec failed\n";
    ssize_t ignored = write(2, msg, sizeof msg - 1);
    (void)ignored;
    _exit(127);
  }
  // Saved before the closes below, which may change errno, so the fork failure message names the
  // fork's error.
  const int fork_errno = errno;
  close(out);
  close(err);
  if (in >= 0) close(in);
  if (pid_ < 0) throw std::runtime_error(std::string("fork failed: ") + strerror(fork_errno));
  setpgid(pid_, pid_);  // also from here, so a signal to the group right away reaches it
}

ChildProcess::~ChildProcess() {
  Stop(SIGTERM);
  // Stop signals only pid_ itself politely; this group kill also reaches processes the child
  // started that stayed in its group, even after the child was reaped.
  if (pid_ > 0) kill(-pid_, SIGKILL);  // helpers it left behind in its group
}

bool ChildProcess::Running() {
  // Once reaped, the pid may belong to another process, so it is not waited on again; status_
  // keeps the result.
  if (reaped_) return false;
  int status = 0;
  const pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    reaped_ = true;
    status_ = status;
    return false;
  }
  return true;
}

int ChildProcess::Stop(int polite_signal, std::chrono::milliseconds grace) {
  if (pid_ <= 0) return -1;
  if (!Running()) return status_;
  kill(pid_, polite_signal);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  while (std::chrono::steady_clock::now() < deadline) {
    if (!Running()) return status_;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // After the grace period the whole group is killed, not only the child, and the blocking wait
  // below reaps it, retried while a signal interrupts it.
  kill(-pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  status_ = status;
  return status_;
}

namespace {

// Waits for `child` to end and returns its exit code; kills it at `timeout` and returns -1, as
// for a child ended by a signal.
int WaitForExit(ChildProcess& child, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (child.Running()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      // A zero grace makes Stop kill the group and reap it at once.
      child.Stop(SIGKILL, std::chrono::milliseconds(0));
      return -1;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The child is already reaped here, so Stop only returns the stored status; an end by a signal
  // maps to -1, the same as a time-out.
  const int status = child.Stop(SIGKILL);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int RunAndWait(const std::vector<std::string>& argv, const std::filesystem::path& output_log,
               std::chrono::milliseconds timeout) {
  ChildProcess child(argv, output_log);
  return WaitForExit(child, timeout);
}

ToolRun RunTool(const std::vector<std::string>& argv, std::chrono::milliseconds timeout) {
  // Both streams go to files in a temporary directory, read back only after the child's scope
  // ends, so the process is gone when they are read.
  TempDir dir("tool_run");
  const std::filesystem::path out = dir / "stdout";
  const std::filesystem::path err = dir / "stderr";
  ToolRun run;
  {
    ChildProcess child(argv, out, err);
    run.exit_code = WaitForExit(child, timeout);
  }
  run.out = ReadFileBytes(out);
  run.err = ReadFileBytes(err);
  return run;
}

bool HaveProgram(const std::string& name) {
  // A name containing a slash is a path, checked directly instead of being searched in PATH.
  if (name.find('/') != std::string::npos) return access(name.c_str(), X_OK) == 0;
  const char* path = getenv("PATH");
  // Falls back to a fixed list when PATH is unset; empty entries in PATH are skipped below.
  std::stringstream dirs(path ? path : "/usr/bin:/bin");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    if (dir.empty()) continue;
    if (access((dir + "/" + name).c_str(), X_OK) == 0) return true;
  }
  // Daemons live in sbin, which is not always in a test's PATH.
  for (const char* sbin : {"/usr/sbin/", "/sbin/"})
    if (access((std::string(sbin) + name).c_str(), X_OK) == 0) return true;
  return false;
}

}  // namespace mdtest
