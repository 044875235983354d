// Install location rules. See install_location.h.
#include "ui/install_location.h"

#include <algorithm>
#include <array>
#include <utility>

#include "logger/log.h"
#include "platform/clock.h"
#include "platform/profile.h"
#include "platform/registry.h"
#include "platform/special_folders.h"
#include "platform/world.h"
#include "toolkit/folder_browser.h"
#include "util/file_util.h"
#include "util/path_util.h"
#include "util/run_key.h"
#include "util/size_format.h"
#include "util/text_util.h"

namespace {

// Longest location value read from a record, in units.
constexpr size_t kMaxRecordValueUnits = 2048;

constexpr std::wstring_view kReleaseIniKey = L"InstallPath";
// Release records write this key too, with the same launcher path, but reading uses only
// kReleaseIniKey.
constexpr std::wstring_view kReleaseIniSecondKey = L"SouiInstallPath";
constexpr std::wstring_view kTestIniKey = L"TestInstallPath";
constexpr std::wstring_view kReleaseRegistryValue = L"InstPath";
constexpr std::wstring_view kTestRegistryValue = L"TestInstallPath";

// The edition marker of an installation, beside its launcher.
constexpr std::wstring_view kTestAppIni = L"bin\\test_app.ini";

// Drive roots tried first, in this order.
constexpr std::array<wchar_t, 5> kPreferredDrives = {L'D', L'E', L'C', L'F', L'G'};

// A function-local static holding the test query; empty unless SetFreeSpaceQueryForTesting set
// one.
std::function<uint64_t(std::wstring_view)>& FreeSpaceQueryOverride() {
  static std::function<uint64_t(std::wstring_view)> query;
  return query;
}

// A non-empty override answers every query, so EnoughSpace and ValidateInstallPath both see it.
uint64_t QueryFreeSpace(std::wstring_view path) {
  if (const auto& query = FreeSpaceQueryOverride()) return query(path);
  return util::FreeSpace(path);
}

// E.g. 'D' gives "D:\", so appending DefaultFolder needs no separator.
std::wstring DriveRoot(wchar_t letter) { return std::wstring(1, letter) + L":\\"; }

std::wstring Join(std::wstring_view directory, std::wstring_view name) {
  return util::FormatString(L"%s\\%s", std::wstring(directory), std::wstring(name));
}

std::wstring_view IniKey(bool test_edition) { return test_edition ? kTestIniKey : kReleaseIniKey; }

// A location record in an INI file: the launcher path when it names an existing file.
bool ReadIniRecord(const std::wstring& ini_path, bool test_edition, InstallState& state) {
  // A value counts only when the named file exists; install_dir becomes that file's directory. On
  // a miss, state is left untouched.
  const std::wstring launcher = platform::GetPrivateProfileString(
      kLocationSection, IniKey(test_edition), L"", ini_path, kMaxRecordValueUnits);
  if (launcher.empty() || !util::PathExists(launcher)) return false;
  state.existing_launcher_path = launcher;
  state.install_dir = util::ParentDirectory(launcher);
  return true;
}

// A REG_SZ value of a launcher key; values of other types do not count.
std::wstring ReadRegistryRecord(platform::RegRoot root, std::wstring_view key, bool test_edition) {
  const std::wstring_view name = test_edition ? kTestRegistryValue : kReleaseRegistryValue;
  // The type is checked first, so a value stored as another type, e.g. REG_EXPAND_SZ, reads as
  // empty; a failed read is empty too.
  if (platform::RegGetType(root, key, name) != platform::RegType::kSz) return {};
  return platform::RegGetString(root, key, name).value_or(std::wstring());
}

bool Qualifies(const std::wstring& directory) {
  return DirUsable(directory) && EnoughSpace(directory);
}

void WriteLocationKeys(const std::wstring& ini_path, const std::wstring& launcher,
                       bool test_edition) {
  // The test edition writes its one key; release writes the same path under both release keys.
  if (test_edition) {
    platform::WritePrivateProfileString(kLocationSection, kTestIniKey, launcher, ini_path);
    return;
  }
  platform::WritePrivateProfileString(kLocationSection, kReleaseIniKey, launcher, ini_path);
  platform::WritePrivateProfileString(kLocationSection, kReleaseIniSecondKey, launcher, ini_path);
}

// Syntax and drive of an install directory.
bool PathLooksValid(std::wstring_view path) {
  return util::IsValidPath(path) && util::DriveExists(path);
}

}  // namespace

std::wstring DefaultFolder(bool test_edition) {
  return Join(kCompanyFolder, test_edition ? kTestFolder : kReleaseFolder);
}

bool DirUsable(std::wstring_view path) { return !path.empty() && util::CanWriteInto(path); }

// Strictly greater: a drive with exactly kRequiredFreeSpace bytes free fails here.
bool EnoughSpace(std::wstring_view path) { return QueryFreeSpace(path) > kRequiredFreeSpace; }

bool FindExistingInstall(InstallState& state) {
  const bool test = state.test_edition;

  // The first record whose launcher file exists wins; later steps may overwrite an install_dir set
  // by an earlier registry miss.
  const std::wstring documents = util::SpecialFolder(util::kCsidlCommonDocuments);
  if (!documents.empty() &&
      ReadIniRecord(Join(Join(documents, kDocumentsRecordFolder), kLocationIniName), test, state))
    return true;

  const std::wstring user_dir =
      ReadRegistryRecord(platform::RegRoot::CurrentUser, kLauncherKeyCurrentUser, test);
  // The registry value names a directory; it becomes install_dir even when the launcher is
  // missing, so later records can still replace it.
  if (!user_dir.empty()) {
    state.install_dir = user_dir;
    const std::wstring launcher = Join(user_dir, kLauncherExeName);
    if (util::PathExists(launcher)) {
      state.existing_launcher_path = launcher;
      return true;
    }
    // The internal edition lives beside the release one.
    if (test && util::LastComponent(user_dir) != kTestFolder) {
      // For the test edition with a release directory, the guess moves to the sibling test folder:
      // "D:\A\" + kReleaseFolder becomes "D:\A\" + kTestFolder; with no parent, just kTestFolder,
      // a relative name.
      const std::wstring parent = util::ParentDirectory(user_dir);
      state.install_dir = parent.empty() ? std::wstring(kTestFolder) : Join(parent, kTestFolder);
    }
  }

  const std::wstring app_data = util::SpecialFolder(util::kCsidlCommonAppData);
  // ReadIniRecord changes state only on a hit, so the registry guess above survives a miss here.
  if (!app_data.empty() && ReadIniRecord(Join(app_data, kLocationIniName), test, state))
    return true;

  const std::wstring machine_dir =
      ReadRegistryRecord(platform::RegRoot::LocalMachine, kLauncherKeyLocalMachine, test);
  if (!machine_dir.empty()) {
    // The local machine directory replaces any earlier guess, hit or not.
    state.install_dir = machine_dir;
    const std::wstring launcher = Join(machine_dir, kLauncherExeName);
    if (util::PathExists(machine_dir) && util::PathExists(launcher)) {
      state.existing_launcher_path = launcher;
      return true;
    }
  }
  return false;
}

bool CheckExistingInstall(InstallState& state) {
  if (!FindExistingInstall(state)) return false;
  // The marker sits in a bin folder under the launcher's own directory; a missing file or key
  // reads as "0", the release edition.
  const std::wstring marker =
      Join(util::ParentDirectory(state.existing_launcher_path), kTestAppIni);
  bool installed_is_test = false;
  if (util::PathExists(marker)) {
    const std::wstring value = platform::GetPrivateProfileString(L"Debug", L"TestClient", L"0",
                                                                 marker, kMaxRecordValueUnits);
    // Any non-zero number marks a test installation.
    installed_is_test = util::StringToInt(value) != 0;
  }
  if (installed_is_test != state.test_edition) {
    // Only the launcher path is cleared; install_dir keeps the other edition's directory.
    state.existing_launcher_path.clear();
    LOG_ERRO(L"岚途不一致, ty_client_:%d", state.test_edition ? 1 : 0);
    return false;
  }
  return true;
}

std::wstring ChooseInstallPath(const InstallState& state) {
  // The current directory is kept only when writable and with more than kRequiredFreeSpace free.
  if (!state.install_dir.empty() && Qualifies(state.install_dir)) return state.install_dir;

  const std::wstring folder = DefaultFolder(state.test_edition);
  // E.g. with D: full and E: qualifying, the result is "E:\" + DefaultFolder.
  for (wchar_t drive : kPreferredDrives) {
    const std::wstring candidate = DriveRoot(drive) + folder;
    if (Qualifies(candidate)) return candidate;
  }
  for (wchar_t drive : platform::LogicalDrives()) {
    // Preferred letters were already tried above, and drives that are not fixed are skipped.
    if (std::find(kPreferredDrives.begin(), kPreferredDrives.end(), drive) !=
        kPreferredDrives.end())
      continue;
    if (platform::GetDriveType(DriveRoot(drive)) != platform::DriveType::kFixed) continue;
    const std::wstring candidate = DriveRoot(drive) + folder;
    if (Qualifies(candidate)) return candidate;
  }
  return {};
}

std::wstring DefaultInstallPath(bool test_edition) {
  for (wchar_t drive : kPreferredDrives) {
    // Only the drive root has to exist; space and permission are not checked.
    if (util::PathExists(DriveRoot(drive))) return DriveRoot(drive) + DefaultFolder(test_edition);
  }
  return {};
}

std::wstring SilentInstallPath(std::wstring_view folder_name, std::wstring_view exe_directory) {
  // E.g. exe directory "D:\Down\setup" gives "D:\Down\" + folder_name, a sibling of that
  // directory.
  const std::wstring beside = Join(util::ParentDirectory(exe_directory), folder_name);
  if (Qualifies(beside)) return beside;

  for (wchar_t drive : platform::LogicalDrives()) {
    // Every fixed drive, C: included; here only writability counts, not space.
    if (platform::GetDriveType(DriveRoot(drive)) != platform::DriveType::kFixed) continue;
    const std::wstring candidate = DriveRoot(drive) + Join(kCompanyFolder, folder_name);
    if (DirUsable(candidate)) return candidate;
  }
  return {};
}

std::wstring SilentInstallDirectory(const InstallerRunOptions& options) {
  const std::wstring& requested = options.install_path_argument;
  if (requested.empty()) return SilentInstallPath(kReleaseFolder, options.exe_directory);
  // A usable requested path is kept as is; otherwise its last component names the folder, e.g.
  // "X:\Games\Foo" falls back to SilentInstallPath("Foo").
  if (Qualifies(requested)) return requested;
  return SilentInstallPath(util::LastComponent(requested), options.exe_directory);
}

void SideBySidePath(InstallState& state) {
  if (state.install_dir.empty()) return;
  // E.g. process 4120 gives kReleaseFolder + "4120"; when the current directory already has that
  // name, "_new" is appended so the two differ.
  std::wstring name =
      util::FormatString(L"%s%u", std::wstring(kReleaseFolder), platform::GetCurrentProcessId());
  if (util::LastComponent(state.install_dir) == name) name += L"_new";
  const std::wstring parent = util::ParentDirectory(state.install_dir);
  // Normally a sibling under the same parent; a directory with no parent gets the new folder
  // inside it.
  state.install_dir = parent.empty() ? Join(state.install_dir, name) : Join(parent, name);
}

std::wstring InstallDirForChosenFolder(std::wstring_view chosen, bool test_edition) {
  if (chosen.empty()) return {};
  // Only one trailing backslash goes: "E:\" gives "E:\" + the product folder, and "E:\Games" gives
  // "E:\Games\" + it.
  if (chosen.back() == L'\\') chosen.remove_suffix(1);
  return Join(chosen, test_edition ? kTestFolder : kReleaseFolder);
}

bool BrowseInstallPath(WindowImplBase* owner, InstallState& state) {
  const std::wstring chosen = BrowseForFolder(owner, state.install_dir);
  // A cancelled browse leaves state.install_dir unchanged.
  if (chosen.empty()) return false;
  state.install_dir = InstallDirForChosenFolder(chosen, state.test_edition);
  return true;
}

InstallPathVerdict ValidateInstallPath(std::wstring_view install_dir) {
  InstallPathVerdict verdict;
  // Checks run in this order and the first failure wins; kind and colour keep their error defaults
  // for an invalid path.
  if (!PathLooksValid(install_dir)) {
    verdict.text = L"安装目录无效，请选择正确的目录";
    return verdict;
  }
  const uint64_t free_bytes = QueryFreeSpace(install_dir);
  // The space is queried once and reused for the text below; exactly kRequiredFreeSpace passes
  // here.
  if (free_bytes < kRequiredFreeSpace) {
    verdict.kind = InstallPathVerdict::Kind::kNotEnoughSpace;
    verdict.text = L"该磁盘剩余空间不足，请选择其他目录安装";
    return verdict;
  }
  if (!DirUsable(install_dir)) {
    verdict.kind = InstallPathVerdict::Kind::kNoPermission;
    verdict.text = L"该目录权限不足，请选择其他目录安装";
    return verdict;
  }
  verdict.kind = InstallPathVerdict::Kind::kUsable;
  // Only a usable directory switches to the info colour.
  verdict.color = kTipColorInfo;
  verdict.text =
      util::FormatString(L"所需磁盘空间：%s          可用磁盘空间：%s",
                         util::FormatSize(static_cast<int64_t>(kRequiredFreeSpace), false),
                         util::FormatSize(static_cast<int64_t>(free_bytes), false));
  return verdict;
}

void RecordInstallLocation(const InstallState& state) {
  const std::wstring launcher = Join(state.install_dir, kLauncherExeName);

  const std::wstring app_data = util::SpecialFolder(util::kCsidlCommonAppData);
  if (!app_data.empty()) {
    // Only the application-data path is normalised; each INI goes through CreateUnicodeIni before
    // its keys are written.
    const std::wstring ini = Join(util::NormalisePath(app_data), kLocationIniName);
    util::CreateUnicodeIni(ini);
    WriteLocationKeys(ini, launcher, state.test_edition);
  }

  const std::wstring documents = util::SpecialFolder(util::kCsidlCommonDocuments);
  if (!documents.empty()) {
    const std::wstring folder = Join(documents, kDocumentsRecordFolder);
    // The record folder is created first so the INI can be made inside it.
    util::CreateDirectories(folder);
    const std::wstring ini = Join(folder, kLocationIniName);
    util::CreateUnicodeIni(ini);
    WriteLocationKeys(ini, launcher, state.test_edition);
  }

  // In silent mode an existing Run value is repointed at the new launcher; none is added when it
  // is absent.
  if (state.options.silent && !util::ReadRunCommand(kRunValueName).empty()) {
    util::WriteRunValue(kRunValueName, L"\"" + launcher + L"\"" + std::wstring(kAutoStartArgument));
  }
}

bool RegisterStartWithWindows(std::wstring_view install_dir) {
  const std::wstring launcher = Join(install_dir, kLauncherExeName);
  // The value is the launcher path in quotes followed by kAutoStartArgument, so a path with spaces
  // still parses as one.
  return util::WriteRunValue(kRunValueName,
                             L"\"" + launcher + L"\"" + std::wstring(kAutoStartArgument));
}

void SetFreeSpaceQueryForTesting(std::function<uint64_t(std::wstring_view path)> query) {
  // Moved into the shared slot; an empty function makes QueryFreeSpace use util::FreeSpace again.
  FreeSpaceQueryOverride() = std::move(query);
}
