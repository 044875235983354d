// Runs one of this folder's python servers (misbehaving_server.py, post_receiver.py) on a
// loopback address: the script picks its port and writes it to a file this class waits for.
// The script exits by itself when the test process dies. Owned by a fixture; its thread only.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace mdtest {

class ScriptServer {
 public:
  // Starts `script` (a file name in this folder) with `--host address --port-file ...` plus
  // `extra_args`; returns once the port is known. Throws std::runtime_error with the script's
  // output when it does not come up.
  ScriptServer(const std::string& script, const std::string& address,
               const std::vector<std::string>& extra_args, const TempDir& dir);
  ~ScriptServer();

  uint16_t port() const { return port_; }
  int pid() const { return process_ ? process_->pid() : -1; }
  void Stop();

 private:
  std::unique_ptr<ChildProcess> process_;
  uint16_t port_ = 0;
};

// The directory holding this folder's scripts.
std::filesystem::path SupportScriptDir();

}  // namespace mdtest
