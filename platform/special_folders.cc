// Fixed special folders on drive C: of the world.
#include "platform/special_folders.h"

#include <filesystem>
#include <optional>

#include "platform/world.h"

namespace platform {
namespace {

constexpr const wchar_t* kCommonDocuments = L"C:\\users\\Public\\Documents";
constexpr const wchar_t* kCommonAppData = L"C:\\ProgramData";
constexpr const wchar_t* kTemp = L"C:\\windows\\temp";

// The folder, created on the host when it is missing; empty when drive C: is not mapped.
std::wstring Ensure(const wchar_t* folder) {
  std::optional<std::string> host = ToHostPath(folder);
  if (!host) return {};
  std::error_code ec;
  std::filesystem::create_directories(*host, ec);
  return folder;
}

}  // namespace

std::wstring CommonDocumentsFolder() { return Ensure(kCommonDocuments); }

std::wstring CommonAppDataFolder() { return Ensure(kCommonAppData); }

std::wstring TempFolder() {
  std::wstring folder = Ensure(kTemp);
  return folder.empty() ? folder : folder + L"\\";
}

std::wstring SpecialFolder(int csidl) {
  switch (csidl) {
    case kCsidlCommonDocuments: return CommonDocumentsFolder();
    case kCsidlCommonAppData: return CommonAppDataFolder();
    default: return {};
  }
}

}  // namespace platform
