#include "tests/support/temp_dir.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "tests/support/process_sweep.h"

namespace mdtest {
namespace {

// Removes `path` and everything below it. Tests may leave read-only directories behind
// (unwritable-directory cases): they are opened up first so that the removal can finish.
// Symbolic links are removed, never followed.
void RemoveTree(const std::filesystem::path& path) {
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(
           path, std::filesystem::directory_options::skip_permission_denied, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    if (it->is_directory(ec) && !it->is_symlink(ec)) chmod(it->path().c_str(), 0700);
  }
  chmod(path.c_str(), 0700);
  std::filesystem::remove_all(path, ec);
}

// Directories still alive when the process ends through exit() (code under test may call it)
// would never see their destructors; an exit handler removes them. Each entry remembers the
// process that made it, so a forked child that exits does not remove its parent's directories.
struct LiveDirs {
  std::mutex mutex;
  std::map<std::string, pid_t> paths;
};

LiveDirs& Live() {
  static LiveDirs* live = [] {
    auto* l = new LiveDirs;  // never destroyed: the exit handler below still needs it
    atexit([] {
      std::lock_guard<std::mutex> lock(Live().mutex);
      for (const auto& [path, owner] : Live().paths) {
        if (owner != getpid()) continue;
        EndProcessesUnder(path);
        RemoveTree(path);
      }
    });
    return l;
  }();
  return *live;
}

}  // namespace

TempDir::TempDir(const std::string& prefix) {
  const char* base = getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/" + prefix + ".XXXXXX";
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
  if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  path_ = buffer.data();
  std::lock_guard<std::mutex> lock(Live().mutex);
  Live().paths[path_.string()] = getpid();
}

TempDir::~TempDir() {
  {
    std::lock_guard<std::mutex> lock(Live().mutex);
    Live().paths.erase(path_.string());
  }
  EndProcessesUnder(path_);
  RemoveTree(path_);
}

void WriteFileBytes(const std::filesystem::path& path, std::string_view bytes) {
  if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string ReadFileBytes(const std::filesystem::path& path) {
  // Plain system calls: reading the /proc entry of a process that just ended fails (ESRCH),
  // and a C++ file stream would throw for that, even from a destructor.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string content;
  char buffer[65536];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) content.clear();
    if (got <= 0) break;
    content.append(buffer, static_cast<size_t>(got));
  }
  ::close(fd);
  return content;
}

}  // namespace mdtest
