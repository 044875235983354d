/*
 * Kills every process whose program file lies under a given directory, found by scanning /proc. A
 * process's program is its exe link, unless its first non-option argument among the first three is
 * an absolute path to a "#!" script; then the script is used. Matching processes get SIGKILL, and
 * the sweep then waits up to three seconds in total for them to disappear. It returns how many
 * were signalled.
 */
#include "tests/support/process_sweep.h"

#include <dirent.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace mdtest {
namespace {

constexpr auto kEndWait = std::chrono::seconds(3);
constexpr auto kEndPoll = std::chrono::milliseconds(20);
// A script's interpreter gets the script among its first few arguments, after its options.
constexpr size_t kScriptArgumentReach = 3;

// False when the file cannot be opened or has fewer than two bytes.
bool IsScript(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  char magic[2] = {};
  return in.read(magic, 2) && magic[0] == '#' && magic[1] == '!';
}

// The program file process `pid` runs; empty when it is gone or unreadable.
std::string ProgramOf(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid);
  char link[4096];
  // readlink does not add a terminator, so only the n bytes it reports are used. A value of 0 or
  // less means the process is gone or the link is unreadable.
  const ssize_t n = ::readlink((dir + "/exe").c_str(), link, sizeof(link) - 1);
  if (n <= 0) return {};
  std::string image(link, static_cast<size_t>(n));
  static constexpr std::string_view kDeleted = " (deleted)";
  // The kernel appends " (deleted)" once the binary is removed; stripping it still matches a
  // program deleted together with its directory.
  if (image.ends_with(kDeleted)) image.resize(image.size() - kDeleted.size());

  const std::string cmdline = ReadFileBytes(dir + "/cmdline");
  std::vector<std::string> args;
  for (size_t start = 0; start < cmdline.size();) {
    size_t end = cmdline.find('\0', start);
    if (end == std::string::npos) end = cmdline.size();
    args.push_back(cmdline.substr(start, end - start));
    start = end + 1;
  }
  // For example, "python3 -u /d/s.py" skips "-u" and returns /d/s.py. The first non-option
  // argument decides: if it is relative or not a script, the exe image is used.
  for (size_t i = 1; i < args.size() && i <= kScriptArgumentReach; ++i) {
    if (args[i].empty() || args[i][0] == '-') continue;
    if (args[i][0] == '/' && IsScript(args[i])) return args[i];
    break;
  }
  return image;
}

// True while `pid` exists and is not a zombie.
bool IsRunning(pid_t pid) {
  const std::string stat = ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
  const size_t paren = stat.rfind(')');
  // The command name in parentheses may itself contain ')', hence rfind; the state letter follows
  // two characters later. A missing stat file reads as not running.
  if (paren == std::string::npos || paren + 2 >= stat.size()) return false;
  return stat[paren + 2] != 'Z';
}

}  // namespace

int EndProcessesUnder(const std::filesystem::path& dir) {
  std::string prefix = dir.string();
  if (prefix.empty()) return 0;
  // The trailing slash keeps /tmp/a from matching programs under /tmp/ab.
  if (prefix.back() != '/') prefix.push_back('/');

  std::vector<pid_t> ended;
  DIR* proc = ::opendir("/proc");
  if (!proc) return 0;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Skips non-numeric /proc entries and this process itself.
    if (*end != '\0' || pid <= 0 || pid == ::getpid()) continue;
    if (!ProgramOf(static_cast<pid_t>(pid)).starts_with(prefix)) continue;
    // Counts only processes that kill accepted.
    if (::kill(static_cast<pid_t>(pid), SIGKILL) == 0) ended.push_back(static_cast<pid_t>(pid));
  }
  ::closedir(proc);

  // One deadline shared by all processes, so the total wait stays within kEndWait.
  const auto deadline = std::chrono::steady_clock::now() + kEndWait;
  for (pid_t pid : ended) {
    while (IsRunning(pid) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(kEndPoll);
    }
  }
  return static_cast<int>(ended.size());
}

}  // namespace mdtest
