// Stand-in for the launcher's installer package ("kxinstaller.exe"). Run as
//   kxinstaller.exe /S "/unpack=DIR" /launch=off
// it installs the launcher files carried in its own file (see package_format.h) into DIR and
// exits: 0 when everything was installed, non-zero with a message otherwise. DIR is a Windows
// path resolved through the world root's drive links, or a host path starting with "/".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "demo/package_format.h"

namespace {

namespace fs = std::filesystem;

constexpr int kExitBadArguments = 2;
constexpr int kExitBadDirectory = 3;
constexpr int kExitBadPackage = 4;
constexpr int kExitWriteFailed = 5;

std::string Lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

fs::path WorldRoot() {
  if (const char* root = getenv("MINI_DOWNLOADER_ROOT"); root && *root) return root;
  if (const char* xdg = getenv("XDG_DATA_HOME"); xdg && *xdg)
    return fs::path(xdg) / "mini_downloader";
  const char* home = getenv("HOME");
  return fs::path(home ? home : "/") / ".local/share/mini_downloader";
}

// "X:\a\b" -> <root>/dosdevices/x:/a/b (the kernel follows the drive link); host paths as they
// are; nothing for UNC paths, relative paths and unknown drives.
std::optional<fs::path> ResolveInstallDir(const std::string& dir) {
  if (!dir.empty() && dir[0] == '/') return fs::path(dir);
  if (dir.size() < 2 || dir[1] != ':' || !std::isalpha(static_cast<unsigned char>(dir[0])))
    return std::nullopt;
  const fs::path drive = WorldRoot() / "dosdevices" / (Lower(dir.substr(0, 1)) + ":");
  std::error_code ec;
  if (!fs::exists(drive, ec)) return std::nullopt;
  fs::path out = drive;
  std::string component;
  for (char c : dir.substr(2) + "\\") {
    if (c != '\\' && c != '/') {
      component.push_back(c);
      continue;
    }
    if (component == "..") return std::nullopt;
    if (!component.empty() && component != ".") out /= component;
    component.clear();
  }
  return out;
}

// A name from the archive is installed only when it stays inside the install directory.
bool SafeEntryName(const std::string& name) {
  if (name.empty() || name[0] == '/' || name.find('\\') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return false;
  for (const auto& part : fs::path(name))
    if (part == ".." || part == ".") return false;
  return true;
}

bool ReadAt(int fd, uint64_t offset, uint64_t length, std::string* out) {
  out->resize(length);
  uint64_t done = 0;
  while (done < length) {
    const ssize_t n =
        pread(fd, out->data() + done, length - done, static_cast<off_t>(offset + done));
    if (n <= 0) return false;
    done += static_cast<uint64_t>(n);
  }
  return true;
}

// Writes `data` to `target` through a temporary file and a rename, so that a running program
// that is being replaced keeps its old image and nobody sees half a file.
bool InstallFile(const fs::path& target, const std::string& data, uint32_t mode) {
  std::error_code ec;
  fs::create_directories(target.parent_path(), ec);
  const fs::path staging = target.string() + ".kxtmp" + std::to_string(getpid());
  const int fd = open(staging.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode & 0777);
  if (fd < 0) return false;
  bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  ok = fchmod(fd, mode & 0777) == 0 && ok;
  ok = close(fd) == 0 && ok;
  if (ok) ok = std::rename(staging.c_str(), target.c_str()) == 0;
  if (!ok) fs::remove(staging, ec);
  return ok;
}

int Usage() {
  std::cerr << "usage: kxinstaller.exe /S \"/unpack=DIR\" /launch=off\n";
  return kExitBadArguments;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::string> unpack;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (Lower(arg.substr(0, 8)) == "/unpack=") unpack = arg.substr(8);
    else if (Lower(arg) != "/s" && Lower(arg.substr(0, 8)) != "/launch=") return Usage();
  }
  if (!unpack || unpack->empty()) return Usage();
  const auto dir = ResolveInstallDir(*unpack);
  if (!dir) {
    std::cerr << "kxinstaller: cannot resolve the install directory " << *unpack << "\n";
    return kExitBadDirectory;
  }

  const int fd = open("/proc/self/exe", O_RDONLY | O_CLOEXEC);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) < demo::kTrailerSize) {
    std::cerr << "kxinstaller: cannot read the package\n";
    return kExitBadPackage;
  }
  const auto file_size = static_cast<uint64_t>(st.st_size);
  std::string trailer, archive;
  if (!ReadAt(fd, file_size - demo::kTrailerSize, demo::kTrailerSize, &trailer) ||
      trailer.compare(0, 8, demo::kPackageMagic, 8) != 0) {
    std::cerr << "kxinstaller: the package is damaged (no trailer)\n";
    return kExitBadPackage;
  }
  const uint64_t offset = demo::GetLe(&trailer[8], 8);
  const uint64_t length = demo::GetLe(&trailer[16], 8);
  const uint64_t count = demo::GetLe(&trailer[24], 8);
  if (offset > file_size - demo::kTrailerSize || length > file_size - demo::kTrailerSize - offset ||
      !ReadAt(fd, offset, length, &archive)) {
    std::cerr << "kxinstaller: the package is damaged (archive out of bounds)\n";
    return kExitBadPackage;
  }
  close(fd);

  // Check the whole archive before writing anything, so a damaged package installs nothing.
  struct Item {
    std::string name;
    uint32_t mode;
    uint64_t at, size;
  };
  std::vector<Item> items;
  uint64_t at = 0;
  for (uint64_t i = 0; i < count; ++i) {
    if (length - at < 4) return kExitBadPackage;
    const uint64_t name_length = demo::GetLe(&archive[at], 4);
    if (name_length > demo::kMaxEntryNameLength || length - at - 4 < name_length + 12) {
      std::cerr << "kxinstaller: the package is damaged (entry " << i << ")\n";
      return kExitBadPackage;
    }
    Item item{archive.substr(at + 4, name_length), 0, 0, 0};
    at += 4 + name_length;
    item.mode = static_cast<uint32_t>(demo::GetLe(&archive[at], 4));
    item.size = demo::GetLe(&archive[at + 4], 8);
    at += 12;
    if (item.size > length - at || !SafeEntryName(item.name)) {
      std::cerr << "kxinstaller: the package is damaged (entry " << item.name << ")\n";
      return kExitBadPackage;
    }
    item.at = at;
    at += item.size;
    items.push_back(std::move(item));
  }

  for (const auto& item : items) {
    const fs::path target = *dir / item.name;
    if (!InstallFile(target, archive.substr(item.at, item.size), item.mode)) {
      std::cerr << "kxinstaller: cannot write " << target << "\n";
      return kExitWriteFailed;
    }
  }
  std::cout << "kxinstaller: installed " << items.size() << " files into " << dir->string() << "\n";
  return 0;
}
