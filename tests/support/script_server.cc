/*
 * Runs a python script from the support directory as a child process and waits until the script
 * has written its chosen port into a file in the test's directory. The object stops the child with
 * SIGTERM when Stop is called or when it is destroyed.
 */
#include "tests/support/script_server.h"

#include <signal.h>

#include <chrono>
#include <stdexcept>
#include <thread>

#include "tests/support/loopback_port.h"

namespace mdtest {
namespace {

constexpr auto kStartTimeout = std::chrono::seconds(15);
constexpr auto kStopGrace = std::chrono::seconds(2);

}  // namespace

std::filesystem::path SupportScriptDir() { return MDTEST_SUPPORT_DIR; }

ScriptServer::ScriptServer(const std::string& script, const std::string& address,
                           const std::vector<std::string>& extra_args, const TempDir& dir) {
  RequireLoopback(address);
  const auto port_file = dir / (script + ".port");
  const auto output = dir / (script + ".out");
  // "-u" keeps python's output unbuffered, so the .out file already holds what the script printed
  // when startup fails.
  std::vector<std::string> argv{"python3",         "-u",    (SupportScriptDir() / script).string(),
                                "--host",          address, "--port-file",
                                port_file.string()};
  argv.insert(argv.end(), extra_args.begin(), extra_args.end());
  process_ = std::make_unique<ChildProcess>(argv, output);
  const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
  // The wait also ends as soon as the child exits, so a script that dies does not hold the test
  // for 15 s.
  while (std::chrono::steady_clock::now() < deadline && process_->Running()) {
    const std::string text = ReadFileBytes(port_file);
    // An empty read means the port file is not there yet.
    if (!text.empty()) {
      port_ = static_cast<uint16_t>(std::stoul(text));
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // With zero grace the child is killed at once, before the error is thrown.
  process_->Stop(SIGKILL, std::chrono::milliseconds(0));
  process_.reset();
  throw std::runtime_error(script + " did not start:\n" + ReadFileBytes(output));
}

ScriptServer::~ScriptServer() { Stop(); }

void ScriptServer::Stop() {
  // Calling Stop again, or destroying the object after Stop, does nothing.
  if (!process_) return;
  process_->Stop(SIGTERM, kStopGrace);
  process_.reset();
}

}  // namespace mdtest
