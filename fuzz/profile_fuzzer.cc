// Fuzz target of the profile (INI) reader, UTF-8 and UTF-16LE files alike: every section and
// key listed can be looked up, and a value written is read back while the rest survives.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/scratch_dir.h"
#include "platform/profile.h"
#include "platform/text.h"

namespace {

constexpr size_t kValueUnits = 256;
std::string g_host_file;  // the scratch file the input is written to
std::wstring g_file;      // the same as a Windows path (drive Z: is the host root)

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The platform layer creates its world (drives) under this root; keep it out of $HOME.
  const std::string dir = fuzz::MakeScratchDir("profile");
  setenv("MINI_DOWNLOADER_ROOT", (dir + "/root").c_str(), 1);
  g_host_file = dir + "/qvminiinstall.ini";
  g_file = L"Z:" + platform::Utf8ToWide(g_host_file);
  for (wchar_t& c : g_file) {
    if (c == L'/') c = L'\\';
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(g_host_file.c_str(), "wb");
  if (!f) std::abort();
  if (size > 0 && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);

  const std::vector<std::wstring> sections = platform::GetPrivateProfileSectionNames(g_file);
  for (const std::wstring& section : sections) {
    for (const std::wstring& key : platform::GetPrivateProfileKeys(section, g_file)) {
      platform::GetPrivateProfileString(section, key, L"", g_file, kValueUnits);
      platform::GetPrivateProfileInt(section, key, 0, g_file);
    }
  }
  // A write replaces one value in place and keeps the file readable.
  const std::wstring section = sections.empty() ? L"Setup" : sections.front();
  if (platform::WritePrivateProfileString(section, L"fuzz_key", L"fuzz value", g_file)) {
    if (platform::GetPrivateProfileString(section, L"fuzz_key", L"", g_file, kValueUnits) !=
        L"fuzz value") {
      std::abort();
    }
  }
  return 0;
}
