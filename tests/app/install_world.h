// A whole installer world for one test: a temporary world root with drives c: and d:, the
// program copied to "C:\inst" (so its configuration file and logs live there), a private
// directory for the single-instance lock, a deployment that names only the test's own
// servers (no analytics, no download log, no start-up lookup), and an nginx on loopback that
// serves the remote configuration and the stand-in installer package. Owned by one test on
// its main thread; it changes the process environment and restores it.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "tests/support/nginx_server.h"
#include "tests/support/temp_world.h"

namespace apptest {

// The stand-in package as the build made it.
struct StandInPackage {
  std::filesystem::path path;
  uint64_t size = 0;
  std::string md5;
  std::string version;
};
StandInPackage BuiltPackage();

class InstallWorld {
 public:
  InstallWorld();
  ~InstallWorld();
  InstallWorld(const InstallWorld&) = delete;
  InstallWorld& operator=(const InstallWorld&) = delete;

  mdtest::TempWorld& world() { return world_; }
  mdtest::NginxServer& server() { return *server_; }

  // The program copied into "C:\inst" (host path); copied on the first call.
  std::filesystem::path Program();
  // "C:\inst\qvminiinstall.ini" with [Debug] Log=<log> and UpdateURL pointing at the server
  // (no Log line when `log` is empty).
  void WriteLocalConfig(const std::string& log);
  // The configuration the server answers: the package with `md5` (the real one when empty).
  void ServeConfiguration(const std::string& md5 = "");
  std::string ConfigurationUrl() const;
  // Host path of a Windows path in the world.
  std::filesystem::path Host(const std::wstring& windows_path) const;
  std::filesystem::path LogDir() const { return Host(L"C:\\inst\\MiniLog"); }
  // Points the configuration server's HTTPS port at `port` (the plain HTTP port stays the
  // server's) and reloads the deployment of this process.
  void SetConfigurationHttpsPort(uint16_t port);
  // Sets an environment variable until the world goes away.
  void SetEnv(const std::string& name, const std::string& value);

 private:
  mdtest::TempWorld world_;
  std::unique_ptr<mdtest::NginxServer> server_;
  std::map<std::string, std::optional<std::string>> saved_env_;
  void WriteDeployment(uint16_t https_port);
  bool program_copied_ = false;
};

// Runs `program` with `args` (shell words) to its end through the shell, so that the launcher
// it starts outlives it (the launcher stand-in ends by itself); output to `out`, stdin from
// /dev/null, killed after `seconds`. Its exit status, -1 when it was killed.
int RunProgram(const std::filesystem::path& program, const std::string& args,
               const std::filesystem::path& out, int seconds);

}  // namespace apptest
