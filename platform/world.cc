// The world root, its drive links and the mapping between Windows and host paths.
#include "platform/world.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>

#include "platform/last_error.h"
#include "platform/text.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDosDevices = "dosdevices";
constexpr const char* kDefaultDriveC = "drive_c";
// Folders every Windows installation has, created with the world so that the special folders
// and the temporary folder exist from the start.
constexpr const char* kDefaultFolders[] = {"users/Public/Documents", "ProgramData", "windows/temp"};

std::mutex g_module_mutex;
std::wstring g_module_override;  // guarded by g_module_mutex

bool IsDriveLetter(wchar_t c) { return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z'); }

wchar_t LowerDrive(wchar_t c) { return (c >= L'A' && c <= L'Z') ? wchar_t(c + 32) : c; }

// Characters Windows refuses in a path component.
bool IsInvalidNameChar(wchar_t c) {
  return c < 32 || c == L'<' || c == L'>' || c == L':' || c == L'"' || c == L'|' || c == L'?' ||
         c == L'*';
}

std::string CurrentDirectory() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  return ec ? std::string() : cwd.string();
}

void CreateDefaults(const fs::path& root) {
  std::error_code ec;
  fs::create_directories(root / kDosDevices, ec);
  fs::create_directories(root / kDefaultDriveC, ec);
  for (const char* folder : kDefaultFolders)
    fs::create_directories(root / kDefaultDriveC / folder, ec);
  // Relative links, as Wine makes them, so that a moved root keeps working.
  ::symlink("../drive_c", (root / kDosDevices / "c:").c_str());
  ::symlink("/", (root / kDosDevices / "z:").c_str());
}

// The target of a drive link as an absolute, lexically normal host path; empty when the drive
// is not mapped.
std::string DriveTarget(const fs::path& root, wchar_t letter) {
  const fs::path link = root / kDosDevices / (std::string(1, char(LowerDrive(letter))) + ":");
  std::error_code ec;
  fs::path target = fs::read_symlink(link, ec);
  if (ec) return {};
  if (target.is_relative()) target = link.parent_path() / target;
  std::string s = target.lexically_normal().string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Splits the part after the drive into components, resolving "." and ".." without leaving the
// drive and dropping the trailing dots and spaces Windows ignores. False for a forbidden
// character.
bool SplitComponents(std::wstring_view rest, std::vector<std::wstring>* out) {
  size_t i = 0;
  while (i <= rest.size()) {
    size_t end = rest.find(L'\\', i);
    if (end == rest.npos) end = rest.size();
    std::wstring c(rest.substr(i, end - i));
    i = end + 1;
    if (c.empty() || c == L".") continue;
    if (c == L"..") {
      if (!out->empty()) out->pop_back();
      continue;
    }
    while (!c.empty() && (c.back() == L'.' || c.back() == L' ')) c.pop_back();
    if (c.empty()) continue;
    for (wchar_t ch : c) {
      if (IsInvalidNameChar(ch)) return false;
    }
    out->push_back(std::move(c));
  }
  return true;
}

// `dir`'s entry named `name` without regard to case, or empty.
std::string FindEntryIgnoreCase(const std::string& dir, const std::wstring& name) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return {};
  std::string found;
  while (dirent* e = ::readdir(d)) {
    if (EqualsIgnoreCase(Utf8ToWide(e->d_name), name)) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

std::string JoinHost(const std::string& dir, const std::string& name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

// Whether `path` lies in `dir` (or is it); both absolute and lexically normal.
bool HasPrefix(const std::string& path, const std::string& dir) {
  if (dir == "/") return true;
  if (path.compare(0, dir.size(), dir) != 0) return false;
  return path.size() == dir.size() || path[dir.size()] == '/';
}

}  // namespace

fs::path WorldRoot() {
  fs::path root;
  if (const char* env = std::getenv(kWorldRootEnv); env && *env) {
    root = env;
  } else if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) {
    root = fs::path(xdg) / "mini_downloader";
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    root = fs::path(home) / ".local/share/mini_downloader";
  } else {
    root = fs::path("/tmp/mini_downloader");
  }
  if (root.is_relative()) root = fs::path(CurrentDirectory()) / root;
  root = root.lexically_normal();
  struct stat st;
  if (::stat((root / kDosDevices).c_str(), &st) != 0) CreateDefaults(root);
  return root;
}

std::optional<std::string> ToHostPath(std::wstring_view windows_path) {
  std::wstring path(windows_path);
  for (wchar_t& c : path) {
    if (c == L'/') c = L'\\';
  }
  if (path.empty()) {
    SetLastError(kErrorPathNotFound);
    return std::nullopt;
  }
  // "\\?\C:\x" is the long form of "C:\x"; every other path with two leading backslashes is a
  // network share or a device, which this world has none of.
  if (path.rfind(L"\\\\?\\", 0) == 0 && path.size() >= 6 && IsDriveLetter(path[4]) &&
      path[5] == L':') {
    path.erase(0, 4);
  }
  if (path.rfind(L"\\\\", 0) == 0) {
    SetLastError(kErrorBadNetpath);
    return std::nullopt;
  }

  wchar_t drive = 0;
  std::wstring rest;
  if (path.size() >= 2 && path[1] == L':') {
    if (!IsDriveLetter(path[0])) {
      SetLastError(kErrorInvalidName);
      return std::nullopt;
    }
    drive = LowerDrive(path[0]);
    rest = path.substr(2);
  } else {
    // Rooted ("\x") or relative ("x\y"): from the current directory's drive and directory.
    std::wstring cwd = ToWindowsPath(CurrentDirectory());
    if (cwd.size() < 2) {
      SetLastError(kErrorPathNotFound);
      return std::nullopt;
    }
    drive = LowerDrive(cwd[0]);
    rest = path[0] == L'\\' ? path : cwd.substr(2) + L"\\" + path;
  }

  std::vector<std::wstring> components;
  if (!SplitComponents(rest, &components)) {
    SetLastError(kErrorInvalidName);
    return std::nullopt;
  }
  const std::string target = DriveTarget(WorldRoot(), drive);
  if (target.empty()) {
    SetLastError(kErrorPathNotFound);
    return std::nullopt;
  }

  std::string host = target;
  for (const std::wstring& c : components) host = JoinHost(host, WideToUtf8(c));
  struct stat st;
  if (components.empty() || ::lstat(host.c_str(), &st) == 0) return host;

  // Not there with the exact case: walk the components and take each existing entry that
  // matches without regard to case; past the first missing one, keep the names as given.
  host = target;
  bool walking = true;
  for (const std::wstring& c : components) {
    const std::string exact = JoinHost(host, WideToUtf8(c));
    if (walking && ::lstat(exact.c_str(), &st) != 0) {
      const std::string entry = FindEntryIgnoreCase(host, c);
      if (!entry.empty()) {
        host = JoinHost(host, entry);
        continue;
      }
      walking = false;
    }
    host = exact;
  }
  return host;
}

std::wstring ToWindowsPath(const std::string& host_path) {
  if (host_path.empty()) return {};
  fs::path p(host_path);
  if (p.is_relative()) p = fs::path(CurrentDirectory()) / p;
  std::vector<std::string> candidates;
  std::string lexical = p.lexically_normal().string();
  while (lexical.size() > 1 && lexical.back() == '/') lexical.pop_back();
  candidates.push_back(lexical);
  std::error_code ec;
  fs::path canonical = fs::weakly_canonical(p, ec);
  if (!ec) {
    std::string c = canonical.lexically_normal().string();
    while (c.size() > 1 && c.back() == '/') c.pop_back();
    if (c != lexical) candidates.push_back(c);
  }

  const fs::path root = WorldRoot();
  wchar_t best_drive = 0;
  size_t best_length = 0;
  std::string best_rest;
  for (wchar_t letter = L'a'; letter <= L'z'; ++letter) {
    const std::string target = DriveTarget(root, letter);
    if (target.empty()) continue;
    std::vector<std::string> targets{target};
    fs::path real = fs::weakly_canonical(target, ec);
    if (!ec && real.string() != target) targets.push_back(real.lexically_normal().string());
    for (const std::string& t : targets) {
      for (const std::string& c : candidates) {
        if (!HasPrefix(c, t)) continue;
        const size_t length = t == "/" ? 0 : t.size();
        if (best_drive != 0 && length <= best_length) continue;
        best_drive = letter;
        best_length = length;
        best_rest = c.substr(std::min(c.size(), t == "/" ? size_t{1} : t.size() + 1));
      }
    }
  }
  if (best_drive == 0) return {};
  std::wstring out;
  out.push_back(wchar_t(best_drive - 32));
  out += L":\\";
  std::wstring rest = Utf8ToWide(best_rest);
  for (wchar_t& c : rest) {
    if (c == L'/') c = L'\\';
  }
  return out + rest;
}

std::vector<wchar_t> LogicalDrives() {
  std::vector<wchar_t> drives;
  const fs::path root = WorldRoot();
  for (char letter = 'a'; letter <= 'z'; ++letter) {
    struct stat st;
    const fs::path link = root / kDosDevices / (std::string(1, letter) + ":");
    if (::lstat(link.c_str(), &st) == 0) drives.push_back(wchar_t(letter - 32));
  }
  return drives;
}

uint32_t LogicalDriveMask() {
  uint32_t mask = 0;
  for (wchar_t d : LogicalDrives()) mask |= 1u << (d - L'A');
  return mask;
}

DriveType GetDriveType(std::wstring_view root) {
  if (root.size() < 2 || !IsDriveLetter(root[0]) || root[1] != L':') return DriveType::kNoRootDir;
  const std::string target = DriveTarget(WorldRoot(), root[0]);
  struct stat st;
  if (target.empty() || ::stat(target.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    return DriveType::kNoRootDir;
  }
  return DriveType::kFixed;
}

bool DiskFreeSpace(std::wstring_view path, uint64_t* free_bytes, uint64_t* total_bytes) {
  std::optional<std::string> host = ToHostPath(path);
  if (!host) return false;
  struct statvfs vfs;
  if (::statvfs(host->c_str(), &vfs) != 0) {
    SetLastError(errno == ENOENT ? kErrorPathNotFound : ErrnoToWindowsError(errno));
    return false;
  }
  if (free_bytes) *free_bytes = uint64_t(vfs.f_bavail) * vfs.f_frsize;
  if (total_bytes) *total_bytes = uint64_t(vfs.f_blocks) * vfs.f_frsize;
  SetLastError(kErrorSuccess);
  return true;
}

std::wstring ModuleFileName() {
  {
    std::lock_guard<std::mutex> lock(g_module_mutex);
    if (!g_module_override.empty()) return g_module_override;
  }
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) {
    SetLastErrorFromErrno(ec.value());
    return {};
  }
  std::wstring windows = ToWindowsPath(exe.string());
  if (windows.empty()) SetLastError(kErrorPathNotFound);
  return windows;
}

void SetModuleFileNameForTesting(std::wstring_view windows_path) {
  std::lock_guard<std::mutex> lock(g_module_mutex);
  g_module_override = windows_path;
}

}  // namespace platform
