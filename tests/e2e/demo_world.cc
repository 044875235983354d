/*
 * Starts the demo script's services in a temporary directory and reads the variables the script
 * writes to demo/env. It then saves the old values of five variables and exports four of those
 * into this process's environment; the destructor stops the services and puts the saved values
 * back. The other methods build shell commands that run the demo script, the program from its own
 * directory, or the log reader, and every path they interpolate is wrapped by Quote. Host maps
 * drive paths onto directories under MINI_DOWNLOADER_ROOT, and Received and LogText read back what
 * the services and the program recorded.
 */
#include "tests/e2e/demo_world.h"

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <json/reader.h>

#include "platform/text.h"

namespace fs = std::filesystem;

namespace e2e {

namespace {

const fs::path kSourceDir = MD_TEST_SOURCE_DIR;
const fs::path kBinaryDir = MD_TEST_BINARY_DIR;

// Wraps s in single quotes for sh and turns each embedded quote into '\'', which closes the quote,
// adds an escaped quote and reopens it; for example it's becomes 'it'\''s'. The shell expands
// nothing inside single quotes, so spaces and $ pass through as they are.
std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

}  // namespace

DemoWorld::DemoWorld() : dir_("e2e") {
  const std::string script = (kSourceDir / "demo/world/demo.sh").string();
  const std::string command = "MD_BUILD_DIR=" + Quote(kBinaryDir.string()) +
                              " MD_DEMO_DIR=" + Quote((dir_.path() / "demo").string()) + " " +
                              Quote(script) + " start >" +
                              Quote((dir_.path() / "start.out").string()) + " 2>&1";
  // The script picks free ports just before the services bind them; another test may take one
  // in between, so a failed start is tried again.
  bool up = false;
  // At most three attempts; std::system gives 0 only when the shell exited with status 0.
  for (int attempt = 0; attempt < 3 && !up; ++attempt) up = std::system(command.c_str()) == 0;
  if (!up) {
    // start.out is overwritten on every attempt, so the message carries only the last attempt's
    // output. The environment has not been changed yet when this throws.
    throw std::runtime_error("demo world did not start: " +
                             mdtest::ReadFileBytes(dir_.path() / "start.out"));
  }
  started_ = true;
  std::ifstream env(dir_.path() / "demo/env");
  std::string line;
  // Reads lines such as export NAME='value'. Blank lines and lines starting with # are skipped, an
  // "export " prefix is dropped, one pair of surrounding single quotes is stripped, and lines
  // without = are ignored. A name that appears again overwrites its earlier value.
  while (std::getline(env, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("export ", 0) == 0) line = line.substr(7);
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    std::string value = line.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
      value = value.substr(1, value.size() - 2);
    }
    values_[line.substr(0, eq)] = value;
  }
  // MD_STANDIN_MAX_SECONDS is saved here as well, although it does not come from the env file,
  // because the constructor sets it below and the destructor must restore it.
  for (const char* name :
       {"MINI_DOWNLOADER_ROOT", "MINI_DOWNLOADER_DEPLOY", "MINI_DOWNLOADER_CA_BUNDLE",
        "XDG_RUNTIME_DIR", "MD_STANDIN_MAX_SECONDS"}) {
    const char* old = std::getenv(name);
    saved_env_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  for (const char* name : {"MINI_DOWNLOADER_ROOT", "MINI_DOWNLOADER_DEPLOY",
                           "MINI_DOWNLOADER_CA_BUNDLE", "XDG_RUNTIME_DIR"}) {
    // Each of the four names must appear in the env file, or construction fails.
    if (values_.count(name) == 0) throw std::runtime_error(std::string("env file lacks ") + name);
    setenv(name, values_[name].c_str(), 1);
  }
  // The launcher stand-in ends by itself a little after it was started.
  setenv("MD_STANDIN_MAX_SECONDS", "4", 1);
}

DemoWorld::~DemoWorld() {
  // The stop command runs only after a successful start; its output and exit status are discarded.
  if (started_) {
    const std::string command = "MD_DEMO_DIR=" + Quote((dir_.path() / "demo").string()) + " " +
                                Quote((kSourceDir / "demo/world/demo.sh").string()) +
                                " stop >/dev/null 2>&1";
    std::system(command.c_str());
  }
  // A variable that was unset before is removed again, not set to an empty string.
  for (auto& [name, value] : saved_env_) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

std::string DemoWorld::Value(const std::string& name) const {
  auto it = values_.find(name);
  return it == values_.end() ? std::string() : it->second;
}

fs::path DemoWorld::Host(const std::wstring& windows_path) const {
  // Accepts only a letter, a colon and a backslash. For example, L"D:\\Games\\Kelmo" maps to
  // <root>/drive_d/Games/Kelmo, and L"C:\\" maps to <root>/drive_c itself.
  if (windows_path.size() < 3 || windows_path[1] != L':' || windows_path[2] != L'\\') {
    throw std::runtime_error("not a drive path");
  }
  // The drive letter is lowercased, so C: and c: map to the same directory.
  const char drive = static_cast<char>(std::tolower(static_cast<char>(windows_path[0])));
  fs::path host = fs::path(Value("MINI_DOWNLOADER_ROOT")) / (std::string("drive_") + drive);
  std::string rest = platform::WideToUtf8(windows_path.substr(3));
  for (char& c : rest) {
    if (c == '\\') c = '/';
  }
  return rest.empty() ? host : host / rest;
}

bool DemoWorld::Control(const std::string& args) {
  const std::string command = "MD_DEMO_DIR=" + Quote((dir_.path() / "demo").string()) + " " +
                              Quote((kSourceDir / "demo/world/demo.sh").string()) + " " + args +
                              " >>" + Quote((dir_.path() / "control.out").string()) + " 2>&1";
  // args is appended unquoted, so the shell splits it into separate words. Output accumulates in
  // control.out across calls.
  return std::system(command.c_str()) == 0;
}

std::unique_ptr<mdtest::ChildProcess> DemoWorld::StartInstaller(
    const std::vector<std::string>& args, bool display) {
  // Through the shell, so that the program's directory is its own and DISPLAY can be dropped.
  std::string command = "cd " + Quote(ProgramDir().string()) + " && exec ";
  // env -u removes both display variables from the program's environment. exec makes the program
  // replace the shell instead of running as its child.
  if (!display) command += "env -u DISPLAY -u WAYLAND_DISPLAY ";
  command += "./mini_downloader";
  for (const std::string& a : args) command += " " + Quote(a);
  return std::make_unique<mdtest::ChildProcess>(std::vector<std::string>{"sh", "-c", command},
                                                dir_.path() / "installer.out");
}

int DemoWorld::RunInstaller(const std::vector<std::string>& args, bool display,
                            std::chrono::seconds timeout) {
  std::string command = "cd " + Quote(ProgramDir().string()) + " && ";
  if (!display) command += "env -u DISPLAY -u WAYLAND_DISPLAY ";
  // timeout -s KILL exits with 137 (128 + 9) when it kills the program. That value, like a shell
  // that did not exit normally, is reported as -1, so a program that itself exits with 137 also
  // reads as killed.
  command += "timeout -s KILL " + std::to_string(timeout.count()) + " ./mini_downloader";
  for (const std::string& a : args) command += " " + Quote(a);
  // Standard input comes from /dev/null, so the program cannot block reading the test's input.
  // Output is appended across runs.
  command += " >>" + Quote((dir_.path() / "installer.out").string()) + " 2>&1 </dev/null";
  const int status = std::system(command.c_str());
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 137) return -1;
  return WEXITSTATUS(status);
}

std::string DemoWorld::InstallerOutput() const {
  return mdtest::ReadFileBytes(dir_.path() / "installer.out");
}

std::vector<Json::Value> DemoWorld::Received(const std::string& receiver, size_t min_posts,
                                             int wait_ms) const {
  std::vector<Json::Value> posts;
  // Each check rereads received.jsonl from the start, so posts always holds the current complete
  // list; lines that do not parse are skipped. Whatever was found is returned even when fewer than
  // min_posts arrived before the wait ended.
  WaitFor(
      [&] {
        posts.clear();
        std::ifstream in(dir_.path() / "demo/logs/received.jsonl");
        std::string line;
        while (std::getline(in, line)) {
          Json::Value value;
          Json::Reader reader;
          if (reader.parse(line, value) && value["receiver"].asString() == receiver) {
            posts.push_back(value);
          }
        }
        return posts.size() >= min_posts;
      },
      wait_ms);
  return posts;
}

std::string DemoWorld::LogText(int* status) const {
  *status = -1;
  const fs::path dir = ProgramDir() / "MiniLog";
  fs::path newest;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    // The greatest path by comparison counts as newest, so files are ordered by name, not by time.
    // A missing directory only sets ec and the loop runs zero times.
    if (entry.path().extension() == ".qvelog" && entry.path() > newest) newest = entry.path();
  }
  if (newest.empty()) return "";
  const fs::path out = dir_.path() / "logcat.out";
  const std::string command = Quote((kBinaryDir / "tools/mini_logcat/mini_logcat").string()) + " " +
                              Quote(newest.string()) + " >" + Quote(out.string()) + " 2>&1";
  const int raw = std::system(command.c_str());
  *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return mdtest::ReadFileBytes(out);
}

std::string DemoWorld::LogTextForFailure() const {
  int status = 0;
  std::istringstream in(LogText(&status));
  std::string line, out;
  while (std::getline(in, line)) {
    // Drops every line that contains Schedule().
    if (line.find("Schedule()") == std::string::npos) out += line + "\n";
  }
  return out;
}

std::optional<std::string> ReadUtf16WithBom(const fs::path& path) {
  const std::string bytes = mdtest::ReadFileBytes(path);
  // The file must start with the bytes FF FE; those two bytes are removed before the rest is
  // converted from UTF-16LE.
  if (bytes.size() < 2 || static_cast<uint8_t>(bytes[0]) != 0xFF ||
      static_cast<uint8_t>(bytes[1]) != 0xFE) {
    return std::nullopt;
  }
  return platform::WideToUtf8(platform::Utf16leToWide(bytes.substr(2)));
}

}  // namespace e2e
