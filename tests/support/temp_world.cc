/*
 * Builds a Wine-style prefix in a temporary directory and points MINI_DOWNLOADER_ROOT at it while
 * the object lives. Drives are symbolic links named "<letter>:" under root/dosdevices, and
 * mapping, unmapping and lookup all find them through LinkPath. HostPath turns a Windows path into
 * a host path by reading that link.
 */
#include "tests/support/temp_world.h"

#include <stdlib.h>

#include <cctype>
#include <stdexcept>
#include <system_error>

namespace mdtest {
namespace {

constexpr char kRootVariable[] = "MINI_DOWNLOADER_ROOT";

// Encodes one code point as UTF-8; for example U+00E9 takes the two-byte branch: 0xC0|(0xE9>>6) =
// 0xC3, then 0x80|(0xE9&0x3F) = 0xA9.
void AppendUtf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace

TempWorld::TempWorld() : TempWorld(Options{}) {}

TempWorld::TempWorld(Options options) : dir_("mdworld") {
  root_ = dir_.path() / "root";
  std::filesystem::create_directories(root_ / "dosdevices");
  std::filesystem::create_directories(root_ / "drive_c");
  std::filesystem::create_directories(scratch());
  MapDrive('c', root_ / "drive_c");
  if (options.map_z_to_host_root) MapDrive('z', "/");

  // The old value is saved before setenv overwrites it, so the destructor can restore it; if there
  // was none, the destructor unsets the variable.
  if (const char* old = getenv(kRootVariable)) saved_root_env_ = old;
  setenv(kRootVariable, root_.c_str(), 1);
}

TempWorld::~TempWorld() {
  if (saved_root_env_) setenv(kRootVariable, saved_root_env_->c_str(), 1);
  else unsetenv(kRootVariable);
}

std::filesystem::path TempWorld::LinkPath(char letter) const {
  // Case is folded, so 'C' and 'c' name the same link "<root>/dosdevices/c:"; anything outside a-z
  // throws.
  const char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(letter)));
  if (lower < 'a' || lower > 'z') throw std::invalid_argument("not a drive letter");
  return root_ / "dosdevices" / (std::string(1, lower) + ":");
}

void TempWorld::MapDrive(char letter, const std::filesystem::path& host_dir) {
  const auto link = LinkPath(letter);
  std::error_code ec;
  // Any existing entry is removed first so that the new link can take its place; when there is
  // none, only ec is set.
  std::filesystem::remove(link, ec);
  std::filesystem::create_directory_symlink(host_dir, link);
}

std::filesystem::path TempWorld::MakeDrive(char letter) {
  const auto dir = scratch() / (std::string("drive_") + static_cast<char>(std::tolower(letter)));
  std::filesystem::create_directories(dir);
  MapDrive(letter, dir);
  return dir;
}

void TempWorld::UnmapDrive(char letter) {
  std::error_code ec;
  std::filesystem::remove(LinkPath(letter), ec);
}

std::optional<std::filesystem::path> TempWorld::DriveTarget(char letter) const {
  std::error_code ec;
  // A missing link, or an entry that is not a link, sets ec and gives nothing.
  auto target = std::filesystem::read_symlink(LinkPath(letter), ec);
  if (ec) return std::nullopt;
  return target;
}

std::optional<std::filesystem::path> TempWorld::HostPath(std::wstring_view windows_path) const {
  if (windows_path.size() < 2 || windows_path[1] != L':' || windows_path[0] > 0x7f ||
      !std::isalpha(static_cast<int>(windows_path[0])))
    return std::nullopt;
  auto target = DriveTarget(static_cast<char>(windows_path[0]));
  if (!target) return std::nullopt;
  std::string rest;
  // Each run of slashes or backslashes becomes one '/', and other characters are UTF-8 encoded;
  // "C:\\a\\\\b" gives "/a/b".
  for (wchar_t c : windows_path.substr(2)) {
    if (c == L'\\' || c == L'/') {
      if (!rest.empty() && rest.back() != '/') rest.push_back('/');
      else if (rest.empty()) rest.push_back('/');
      continue;
    }
    AppendUtf8(static_cast<char32_t>(c), &rest);
  }
  while (!rest.empty() && rest.front() == '/') rest.erase(rest.begin());
  // "C:" or "C:\" yields the drive's target itself.
  return rest.empty() ? *target : *target / rest;
}

}  // namespace mdtest
