#include "tests/app/install_world.h"

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "platform/text.h"
#include "tests/support/temp_dir.h"
#include "util/deployment.h"

namespace fs = std::filesystem;

namespace apptest {

namespace {

// Gives the value of the first line starting with "key=", with trailing CRs and spaces dropped so
// CRLF files read the same: "Size=1024\r" gives "1024". A missing key gives "". rfind at position
// 0 only tests the prefix.
std::string IniValue(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key + "=", 0) == 0) {
      std::string value = line.substr(key.size() + 1);
      while (!value.empty() && (value.back() == '\r' || value.back() == ' ')) value.pop_back();
      return value;
    }
  }
  return "";
}

}  // namespace

// MD_STANDIN_PACKAGE is the package path the build defines; the package.ini beside it must exist
// and be non-empty. A missing or non-numeric Size makes std::stoull throw.
StandInPackage BuiltPackage() {
  StandInPackage package;
  package.path = MD_STANDIN_PACKAGE;
  const std::string info = mdtest::ReadFileBytes(package.path.parent_path() / "package.ini");
  if (info.empty()) throw std::runtime_error("no package.ini beside " + package.path.string());
  package.size = std::stoull(IniValue(info, "Size"));
  package.md5 = IniValue(info, "MD5");
  package.version = IniValue(info, "Version");
  return package;
}

InstallWorld::InstallWorld() {
  world_.MakeDrive('d');
  // The runtime directory is made owner-only, replacing any other permission bits, before
  // XDG_RUNTIME_DIR points at it.
  fs::create_directories(world_.scratch() / "run");
  fs::permissions(world_.scratch() / "run", fs::perms::owner_all, fs::perm_options::replace);
  SetEnv("XDG_RUNTIME_DIR", (world_.scratch() / "run").string());
  // The launcher stand-in ends by itself soon after it was started.
  SetEnv("MD_STANDIN_MAX_SECONDS", "3");
  SetEnv("MINI_DOWNLOADER_SHELL_LOG", (world_.scratch() / "shell.log").string());

  // The package is copied into the document root before Start, and the deployment is written after
  // it, since the deployment needs the server's port.
  server_ = std::make_unique<mdtest::NginxServer>();
  fs::copy_file(BuiltPackage().path, server_->doc_root() / "kxinstaller.exe");
  server_->Start();

  WriteDeployment(server_->port());
}

void InstallWorld::WriteDeployment(uint16_t https_port) {
  const std::string deploy = (world_.scratch() / "deploy.json").string();
  mdtest::WriteFileBytes(deploy,
                         "{\n"
                         "  \"configuration_host\": \"127.0.0.1\",\n"
                         "  \"configuration_http_port\": " +
                             std::to_string(server_->port()) +
                             ",\n"
                             "  \"configuration_https_port\": " +
                             std::to_string(https_port) +
                             ",\n"
                             "  \"analytics_url\": \"\",\n"
                             "  \"download_log_url\": \"\",\n"
                             "  \"network_test_host\": \"\",\n"
                             "  \"spare_addresses\": [\"127.0.0.1\"],\n"
                             "  \"configuration_addresses\": [\"127.0.0.1\"]\n"
                             "}\n");
  // Set through SetEnv, so the destructor restores the previous deployment variable.
  SetEnv("MINI_DOWNLOADER_DEPLOY", deploy);
}

void InstallWorld::SetConfigurationHttpsPort(uint16_t port) {
  WriteDeployment(port);
  // The reload makes this process read the rewritten file.
  util::ReloadDeploymentForTesting();
}

InstallWorld::~InstallWorld() {
  // The server stops first, while the environment is still the world's. Then each saved variable
  // gets back its value from before the world, or is removed if it had none.
  server_.reset();
  for (auto& [name, value] : saved_env_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

void InstallWorld::SetEnv(const std::string& name, const std::string& value) {
  // Only the first change of a name saves the old value, so after several SetEnv calls the
  // destructor still restores the value from before the world.
  if (!saved_env_.count(name)) {
    const char* old = std::getenv(name.c_str());
    saved_env_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  setenv(name.c_str(), value.c_str(), 1);
}

fs::path InstallWorld::Host(const std::wstring& windows_path) const {
  auto host = world_.HostPath(windows_path);
  if (!host) throw std::runtime_error("unmapped path " + platform::WideToUtf8(windows_path));
  return *host;
}

fs::path InstallWorld::Program() {
  const fs::path target = Host(L"C:\\inst\\mini_downloader");
  // Copied once per world; overwrite_existing lets a leftover file be replaced.
  if (!program_copied_) {
    fs::create_directories(target.parent_path());
    fs::copy_file(MD_PROGRAM, target, fs::copy_options::overwrite_existing);
    program_copied_ = true;
  }
  return target;
}

std::string InstallWorld::ConfigurationUrl() const { return server_->Url("/kxminiinstall.txt"); }

void InstallWorld::WriteLocalConfig(const std::string& log) {
  std::string ini = "[Debug]\n";
  // With an empty log the Log key is left out rather than written empty.
  if (!log.empty()) ini += "Log=" + log + "\n";
  ini += "UpdateURL=" + ConfigurationUrl() + "\n";
  mdtest::WriteFileBytes(Host(L"C:\\inst\\qvminiinstall.ini"), ini);
}

// The served file uses CRLF line ends. A non-empty md5 replaces the package's real digest, letting
// a test serve a mismatching package.
void InstallWorld::ServeConfiguration(const std::string& md5) {
  const StandInPackage package = BuiltPackage();
  server_->WriteFile("kxminiinstall.txt",
                     "[Install]\r\n"
                     "Url=" +
                         server_->Url("/kxinstaller.exe") +
                         "\r\n"
                         "Size=" +
                         std::to_string(package.size) +
                         "\r\n"
                         "Md5=" +
                         (md5.empty() ? package.md5 : md5) +
                         "\r\n"
                         "Version=" +
                         package.version + "\r\n");
}

int RunProgram(const std::filesystem::path& program, const std::string& args,
               const std::filesystem::path& out, int seconds) {
  // Program and output paths are single-quoted; args are left bare so the shell splits them into
  // words. timeout sends KILL after the given number of seconds.
  const std::string command = "timeout -s KILL " + std::to_string(seconds) + " '" +
                              program.string() + "' " + args + " >'" + out.string() +
                              "' 2>&1 </dev/null";
  const int status = std::system(command.c_str());
  // A process killed by timeout shows as status 137 (128 plus signal 9). That status and an
  // abnormal end both give -1; otherwise the program's own exit code is returned.
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 137) return -1;
  return WEXITSTATUS(status);
}

}  // namespace apptest
