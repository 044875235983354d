// The demo world of demo/world/demo.sh, started for one end-to-end test in a temporary
// directory: configuration server over HTTPS with a throwaway CA, the package at its domain,
// address and CDN hosts, dnsmasq, and the report receivers, all on loopback. The program runs
// in the world's own root (drives c: and d:) as a separate process. Owned by one test on its
// main thread; sets the world's variables in this process's environment while it lives and
// stops the services when destroyed.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <json/value.h>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

namespace e2e {

class DemoWorld {
 public:
  DemoWorld();  // starts the services; throws std::runtime_error when they do not come up
  ~DemoWorld();
  DemoWorld(const DemoWorld&) = delete;
  DemoWorld& operator=(const DemoWorld&) = delete;

  // A value of the world's env file (ports, package size, MD5, version).
  std::string Value(const std::string& name) const;
  // Host path of "C:\..." or "D:\..." in the world.
  std::filesystem::path Host(const std::wstring& windows_path) const;
  std::filesystem::path ProgramDir() const { return Host(L"C:\\KelmoDemo"); }
  std::filesystem::path scratch() const { return dir_.path(); }

  // Runs a fault control of the demo script ("sources 100k 127.0.0.3", "config 0 <md5>", ...);
  // true when it succeeded.
  bool Control(const std::string& args);

  // Starts the program with `args`; its output goes to scratch()/installer.out. Without
  // `display` the process has no DISPLAY.
  std::unique_ptr<mdtest::ChildProcess> StartInstaller(const std::vector<std::string>& args,
                                                       bool display);
  // Runs the program to its end; its exit code, -1 when killed after `timeout`.
  int RunInstaller(const std::vector<std::string>& args, bool display,
                   std::chrono::seconds timeout);
  std::string InstallerOutput() const;

  // Everything the receivers recorded so far, one JSON object per post, waiting up to
  // `wait_ms` until at least `min_posts` posts of `receiver` arrived.
  std::vector<Json::Value> Received(const std::string& receiver, size_t min_posts,
                                    int wait_ms) const;
  // The newest log file of the program read back with mini_logcat; the tool's exit code in
  // *status.
  std::string LogText(int* status) const;
  // The same, for a failure message: the lines of INFO level and above that are not HTTP
  // scheduling chatter.
  std::string LogTextForFailure() const;

 private:
  mdtest::TempDir dir_;
  std::map<std::string, std::string> values_;
  std::map<std::string, std::optional<std::string>> saved_env_;
  bool started_ = false;
};

// Text of a UTF-16LE file that starts with FF FE, as UTF-8; nullopt when it does not start so.
std::optional<std::string> ReadUtf16WithBom(const std::filesystem::path& path);

// Checks `done` every 100 ms (the checks read files or start processes) for up to `ms`; its
// last answer.
inline bool WaitFor(const std::function<bool()>& done, int ms) {
  return mdtest::WaitUntil(done, std::chrono::milliseconds(ms), std::chrono::milliseconds(100));
}

}  // namespace e2e
