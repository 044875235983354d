// Where the launcher is and where it goes: finding an existing installation through its three
// location records, choosing and validating an install directory, the silent and side-by-side
// directories, and writing the location records after an installation. Free functions over the
// platform layer and the window's InstallState; main thread (RecordInstallLocation also runs on
// the hand-off worker).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "ui/install_state.h"

class WindowImplBase;

// The space an installation needs, shown as required: 400 MiB.
inline constexpr uint64_t kRequiredFreeSpace = 419430400;

// Names of the location records.
inline constexpr std::wstring_view kLocationSection = L"KelmoNet-Launcher";
inline constexpr std::wstring_view kLocationIniName = L"KelmoLaucher.ini";
inline constexpr std::wstring_view kDocumentsRecordFolder = L"KelmoLauncher";
inline constexpr std::wstring_view kLauncherKeyCurrentUser = L"Software\\KelmoLauncher";
inline constexpr std::wstring_view kLauncherKeyLocalMachine = L"SOFTWARE\\KelmoLauncher";
inline constexpr std::wstring_view kLauncherExeName = L"KelmoLauncher.exe";
// The Run value that starts the launcher at log-on, and the launcher's argument for that.
inline constexpr std::wstring_view kRunValueName = L"KelmoNet-Launcher";
inline constexpr std::wstring_view kAutoStartArgument = L" --auto";

// Folder names: the company folder, the release and the test edition's product folders.
inline constexpr std::wstring_view kCompanyFolder = L"凯摩网络";
inline constexpr std::wstring_view kReleaseFolder = L"凯摩岚途";
inline constexpr std::wstring_view kTestFolder = L"岚途内部版";

// Colours of the validation text (ARGB).
inline constexpr uint32_t kTipColorError = 0xFFFF0000;
inline constexpr uint32_t kTipColorInfo = 0xFFABAEB4;

// The default folder under a drive root: "凯摩网络\凯摩岚途" (test edition "凯摩网络\岚途内部版").
std::wstring DefaultFolder(bool test_edition);

// True when a file can be created in the directory or, when it does not exist yet, in its
// nearest existing ancestor.
bool DirUsable(std::wstring_view path);

// True when the drive of the path has more than kRequiredFreeSpace bytes free (a failed query
// counts as 0).
bool EnoughSpace(std::wstring_view path);

// Looks for an installed launcher in the documents record, the current user's registry record,
// the application-data record and the local machine's registry record, in that order. Fills
// state.install_dir and state.existing_launcher_path on a hit; returns whether a launcher
// executable was found. A directory taken from a registry value stays in install_dir even when
// no launcher is there.
bool FindExistingInstall(InstallState& state);

// FindExistingInstall plus the edition check through "bin\test_app.ini" beside the launcher:
// an installation of the other edition does not count (its launcher path is cleared, logged at
// ERRO). The result is the window's existing-installation flag.
bool CheckExistingInstall(InstallState& state);

// The current install directory when it is usable with enough space, else the default folder
// on the first qualifying drive of D:, E:, C:, F:, G:, then of the other fixed drives; empty
// when none qualifies.
std::wstring ChooseInstallPath(const InstallState& state);

// The default folder on the first existing drive of D:, E:, C:, F:, G:; empty when none exists.
// No space or write test.
std::wstring DefaultInstallPath(bool test_edition);

// A directory for silent installation named `folder_name`: beside the executable's directory
// when usable with enough space, else on the first fixed drive where "<root>\凯摩网络\<folder>"
// is usable (no space test); empty when none.
std::wstring SilentInstallPath(std::wstring_view folder_name, std::wstring_view exe_directory);

// The silent-mode install directory from the path option: SilentInstallPath("凯摩岚途") when
// the option is empty, the option itself when usable with enough space, else
// SilentInstallPath(last component of the option).
std::wstring SilentInstallDirectory(const InstallerRunOptions& options);

// Replaces a non-empty state.install_dir by a new directory beside it: "凯摩岚途" followed by
// the process id ("_new" appended when the directory already has that name).
void SideBySidePath(InstallState& state);

// The install directory for a folder chosen in the folder browser: the folder (one trailing
// backslash dropped, so "E:\" becomes "E:") + "\" + the edition's product folder. Empty for an
// empty (cancelled) choice.
std::wstring InstallDirForChosenFolder(std::wstring_view chosen, bool test_edition);

// Runs the folder browser over `owner` starting at state.install_dir; on a choice sets
// state.install_dir by InstallDirForChosenFolder and returns true (the window then shows it in
// its edit, which validates it). False when cancelled. Needs the display.
bool BrowseInstallPath(WindowImplBase* owner, InstallState& state);

// The verdict on an install directory, for the tip label under the edit.
struct InstallPathVerdict {
  enum class Kind { kInvalid, kNotEnoughSpace, kNoPermission, kUsable };
  Kind kind = Kind::kInvalid;
  std::wstring text;
  uint32_t color = kTipColorError;
};

// Checks the syntax and drive, then the free space (at least kRequiredFreeSpace), then
// DirUsable; a usable directory gets the required and the free space as text.
InstallPathVerdict ValidateInstallPath(std::wstring_view install_dir);

// Writes the location records of the launcher installed in state.install_dir into the
// application-data and the documents "KelmoLaucher.ini" (created as UTF-16 when missing); in
// silent mode also points an existing Run value "KelmoNet-Launcher" at the new launcher.
// Failures are ignored.
void RecordInstallLocation(const InstallState& state);

// Registers the launcher in state.install_dir to start at log-on (the Run value
// "KelmoNet-Launcher" = the quoted launcher path + " --auto"). True when written.
bool RegisterStartWithWindows(std::wstring_view install_dir);

// Test only: replaces the free-space query of EnoughSpace and ValidateInstallPath (the bytes
// free on the drive of a path); an empty function restores the real query. Main thread.
void SetFreeSpaceQueryForTesting(std::function<uint64_t(std::wstring_view path)> query);
