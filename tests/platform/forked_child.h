// Runs a piece of a test in a forked child process, for behaviour that must hold across
// processes (locks, sharing, persistence). The child never returns into the test framework.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <functional>

namespace platform_test {

// A running child; Wait() returns its exit code (or -1 when it did not exit normally).
class ForkedChild {
 public:
  explicit ForkedChild(const std::function<int()>& body) {
    pid_ = ::fork();
    if (pid_ == 0) ::_exit(body());
  }
  ~ForkedChild() { Wait(); }
  ForkedChild(const ForkedChild&) = delete;
  ForkedChild& operator=(const ForkedChild&) = delete;

  bool started() const { return pid_ > 0; }

  int Wait() {
    if (pid_ <= 0) return exit_code_;
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0) {
    }
    pid_ = -1;
    exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return exit_code_;
  }

 private:
  pid_t pid_ = -1;
  int exit_code_ = -1;
};

// Runs `body` in a child and waits for its exit code.
inline int RunInChild(const std::function<int()>& body) { return ForkedChild(body).Wait(); }

}  // namespace platform_test
