// Path helpers. See path_util.h.
#include "util/path_util.h"

#include <mutex>

#include "platform/file.h"
#include "platform/special_folders.h"
#include "platform/world.h"

namespace util {
namespace {

// The mutex serialises the whole lookup in ExeDirectory as well as the reset hook.
std::mutex g_exe_dir_mutex;
std::wstring g_exe_dir;  // guarded by g_exe_dir_mutex; empty until the first success

}  // namespace

std::wstring ExeDirectory() {
  // The lock covers the check, the module query and the store. Concurrent first calls therefore
  // ask for the module name one at a time, and all of them see the same cached value.
  std::lock_guard<std::mutex> lock(g_exe_dir_mutex);
  if (!g_exe_dir.empty()) return g_exe_dir;
  std::wstring module = platform::ModuleFileName();
  // Failures return empty without storing anything, so a later call tries again.
  if (module.empty() || module.size() > kMaxModuleFileName) return {};
  // Only backslashes split the name. "C:\app\run.exe" gives "C:\app", and a name without any
  // backslash gives empty text without caching.
  size_t slash = module.find_last_of(L'\\');
  if (slash == std::wstring::npos) return {};
  g_exe_dir = module.substr(0, slash);
  return g_exe_dir;
}

void ResetExeDirectoryForTesting() {
  std::lock_guard<std::mutex> lock(g_exe_dir_mutex);
  g_exe_dir.clear();
}

std::wstring SpecialFolder(int csidl) { return platform::SpecialFolder(csidl); }

std::wstring NormalisePath(std::wstring_view path) {
  std::wstring out;
  out.reserve(path.size());
  for (wchar_t c : path) {
    if (c == L'/') c = L'\\';
    // Slashes are converted first, so mixed runs also collapse. For example, "a//b/c/" becomes
    // "a\b\c" once the trailing backslash is dropped below.
    if (c == L'\\' && !out.empty() && out.back() == L'\\') continue;
    out.push_back(c);
  }
  // After collapsing, at most one trailing backslash can remain, so one pop is enough. A path made
  // only of slashes becomes empty.
  if (!out.empty() && out.back() == L'\\') out.pop_back();
  return out;
}

std::wstring ParentDirectory(std::wstring_view path) {
  std::wstring normal = NormalisePath(path);
  size_t slash = normal.find_last_of(L'\\');
  // Example: "C:/x/y/" normalises to "C:\x\y", so the parent is "C:\x" and LastComponent gives
  // "y".
  return slash == std::wstring::npos ? std::wstring() : normal.substr(0, slash);
}

std::wstring LastComponent(std::wstring_view path) {
  std::wstring normal = NormalisePath(path);
  size_t slash = normal.find_last_of(L'\\');
  return slash == std::wstring::npos ? normal : normal.substr(slash + 1);
}

// An empty path is false without asking the platform.
bool PathExists(std::wstring_view path) { return !path.empty() && platform::PathFileExists(path); }

}  // namespace util
