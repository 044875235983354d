// Install location rules in throwaway worlds: drives c:, d:, e: mapped to temporary
// directories, location records in the world's registry and special folders, free space
// chosen per drive.
#include "ui/install_location.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "platform/clock.h"
#include "platform/registry.h"
#include "platform/text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_world.h"
#include "util/run_key.h"
#include "util/size_format.h"

namespace {

namespace fs = std::filesystem;

// Returned for any drive without an entry in free_, so space checks pass unless a test sets a
// smaller value.
constexpr uint64_t kPlenty = 50ull * 1024 * 1024 * 1024;

std::wstring Pid() { return std::to_wstring(platform::GetCurrentProcessId()); }

class InstallLocationTest : public ::testing::Test {
 protected:
  // The world has drive C plus the D and E made here. The free-space hook gives 0 for an empty
  // path; otherwise it looks up the path's upper-cased drive letter, so "d:\x" and "D:\x" share an
  // entry.
  InstallLocationTest() : world_(mdtest::TempWorld::Options{.map_z_to_host_root = false}) {
    world_.MakeDrive('d');
    world_.MakeDrive('e');
    // The window's size texts are the first of the run, as in the program.
    util::ResetSizeFormatForTesting();
    SetFreeSpaceQueryForTesting([this](std::wstring_view path) -> uint64_t {
      if (path.empty()) return 0;
      const auto it = free_.find(static_cast<wchar_t>(towupper(path[0])));
      return it == free_.end() ? kPlenty : it->second;
    });
  }
  // Clears the hook so it cannot outlive the fixture whose free_ map it reads.
  ~InstallLocationTest() override { SetFreeSpaceQueryForTesting({}); }

  fs::path Host(std::wstring_view windows_path) { return *world_.HostPath(windows_path); }

  // Puts a launcher executable at a Windows path.
  void PlaceLauncher(std::wstring_view windows_path) {
    // Only the file's existence matters to the lookups below; the removal loop moves to the next
    // record by deleting it.
    mdtest::WriteFileBytes(Host(windows_path), "#!/bin/sh\n");
  }

  void WriteIni(std::wstring_view windows_path, const std::string& utf8) {
    mdtest::WriteFileBytes(Host(windows_path), utf8);
  }

  // A drive whose root exists but takes no files, even for root.
  void MapUnwritableDrive(char letter) { world_.MapDrive(letter, "/proc"); }
  // A drive whose target does not exist.
  void MapMissingDrive(char letter) { world_.MapDrive(letter, world_.scratch() / "gone"); }

  mdtest::TempWorld world_;
  std::map<wchar_t, uint64_t> free_;
};

const std::wstring kDocsIni = L"C:\\users\\Public\\Documents\\KelmoLauncher\\KelmoLaucher.ini";
const std::wstring kAppDataIni = L"C:\\ProgramData\\KelmoLaucher.ini";

// Record order: documents ini, current-user registry, application-data ini, local-machine
// registry. The documents record keeps its forward slashes in the launcher path, while install_dir
// comes out with backslashes.
TEST_F(InstallLocationTest, RecordsAreReadInTheirOrderAndFirstHitWins) {
  PlaceLauncher(L"D:\\docs\\KelmoLauncher.exe");
  PlaceLauncher(L"D:\\user\\KelmoLauncher.exe");
  PlaceLauncher(L"D:\\appdata\\KelmoLauncher.exe");
  PlaceLauncher(L"D:\\machine\\KelmoLauncher.exe");
  WriteIni(kDocsIni, "[KelmoNet-Launcher]\nInstallPath=D:/docs/KelmoLauncher.exe\n");
  WriteIni(kAppDataIni, "[KelmoNet-Launcher]\nInstallPath=D:\\appdata\\KelmoLauncher.exe\n");
  platform::RegSetString(platform::RegRoot::CurrentUser, L"Software\\KelmoLauncher", L"InstPath",
                         L"D:\\user");
  platform::RegSetString(platform::RegRoot::LocalMachine, L"SOFTWARE\\KelmoLauncher", L"InstPath",
                         L"D:\\machine");

  struct Step {
    const char* name;
    std::wstring dir;
    std::wstring launcher;
  };
  // Each step removes the record that won before it.
  const Step steps[] = {
      {"documents", L"D:\\docs", L"D:/docs/KelmoLauncher.exe"},
      {"current user", L"D:\\user", L"D:\\user\\KelmoLauncher.exe"},
      {"application data", L"D:\\appdata", L"D:\\appdata\\KelmoLauncher.exe"},
      {"local machine", L"D:\\machine", L"D:\\machine\\KelmoLauncher.exe"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    InstallState state;
    ASSERT_TRUE(FindExistingInstall(state));
    EXPECT_EQ(state.install_dir, step.dir);
    EXPECT_EQ(state.existing_launcher_path, step.launcher);
    fs::remove(Host(step.launcher));
  }
  InstallState state;
  EXPECT_FALSE(FindExistingInstall(state));
  EXPECT_TRUE(state.existing_launcher_path.empty());
  // The last registry directory stays as the install directory.
  EXPECT_EQ(state.install_dir, L"D:\\machine");
}

// A DWORD under InstPath is ignored. The local-machine string still sets install_dir although no
// launcher exists there, so the lookup returns false with a directory filled in.
TEST_F(InstallLocationTest, RegistryValuesOfOtherTypesAndMissingLaunchersDoNotCount) {
  platform::RegSetDword(platform::RegRoot::CurrentUser, L"Software\\KelmoLauncher", L"InstPath", 7);
  platform::RegSetString(platform::RegRoot::LocalMachine, L"SOFTWARE\\KelmoLauncher", L"InstPath",
                         L"D:\\nothing");
  InstallState state;
  EXPECT_FALSE(FindExistingInstall(state));
  EXPECT_EQ(state.install_dir, L"D:\\nothing");
  EXPECT_TRUE(state.existing_launcher_path.empty());
}

// The test edition ignores the release InstallPath record and reads TestInstallPath. A registry
// directory has its last component replaced by the test edition's folder name. Only the
// application-data record, with an existing launcher, counts as found.
TEST_F(InstallLocationTest, TestEditionUsesItsOwnKeysAndLooksBesideTheReleaseFolder) {
  WriteIni(kDocsIni, "[KelmoNet-Launcher]\nInstallPath=D:\\rel\\KelmoLauncher.exe\n");
  PlaceLauncher(L"D:\\rel\\KelmoLauncher.exe");
  platform::RegSetString(platform::RegRoot::CurrentUser, L"Software\\KelmoLauncher",
                         L"TestInstallPath", L"D:\\凯摩网络\\凯摩岚途");
  InstallState state;
  state.test_edition = true;
  EXPECT_FALSE(FindExistingInstall(state));
  EXPECT_EQ(state.install_dir, L"D:\\凯摩网络\\岚途内部版");

  PlaceLauncher(L"D:\\t\\KelmoLauncher.exe");
  WriteIni(kAppDataIni, "[KelmoNet-Launcher]\nTestInstallPath=D:\\t\\KelmoLauncher.exe\n");
  InstallState found;
  found.test_edition = true;
  EXPECT_TRUE(FindExistingInstall(found));
  EXPECT_EQ(found.install_dir, L"D:\\t");
}

TEST_F(InstallLocationTest, EditionMismatchIsNotAnExistingInstallation) {
  PlaceLauncher(L"D:\\k\\KelmoLauncher.exe");
  WriteIni(kDocsIni,
           "[KelmoNet-Launcher]\nInstallPath=D:\\k\\KelmoLauncher.exe\n"
           "TestInstallPath=D:\\k\\KelmoLauncher.exe\n");
  struct Case {
    const char* marker;  // content of bin\test_app.ini, null for none
    bool installer_is_test;
    bool expected;
  };
  // With no marker the existing installation counts as release; TestClient=1 marks it as test and
  // TestClient=0 as release. It is accepted only when its edition matches the installer's.
  const Case cases[] = {
      {nullptr, false, true},
      {nullptr, true, false},
      {"[Debug]\nTestClient=1\n", false, false},
      {"[Debug]\nTestClient=1\n", true, true},
      {"[Debug]\nTestClient=0\n", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.marker ? c.marker : "(no marker)") +
                 (c.installer_is_test ? " test" : " release"));
    // Removed before every case so one case's marker cannot leak into the next.
    fs::remove(Host(L"D:\\k\\bin\\test_app.ini"));
    if (c.marker) WriteIni(L"D:\\k\\bin\\test_app.ini", c.marker);
    InstallState state;
    state.test_edition = c.installer_is_test;
    EXPECT_EQ(CheckExistingInstall(state), c.expected);
    EXPECT_EQ(state.existing_launcher_path.empty(), !c.expected);
  }
}

// The kept E: path needs more than kRequiredFreeSpace free; otherwise the default folder goes on
// the next usable drive in the order D:, E:, C:, F:, G:, then other fixed drives. Once all of
// these are unusable the result is empty until H: appears.
TEST_F(InstallLocationTest, ChooseInstallPathWalksThePreferredDrivesThenTheOthers) {
  InstallState state;
  state.install_dir = L"E:\\mine\\not\\yet";  // missing directories: the ancestor E:\ decides
  EXPECT_EQ(ChooseInstallPath(state), L"E:\\mine\\not\\yet");

  free_[L'E'] = kRequiredFreeSpace + 1;
  EXPECT_EQ(ChooseInstallPath(state), L"E:\\mine\\not\\yet");
  free_[L'E'] = kRequiredFreeSpace;  // exactly 400 MiB is not enough
  EXPECT_EQ(ChooseInstallPath(state), L"D:\\凯摩网络\\凯摩岚途");

  // D: takes no files, E: is full: C: follows.
  MapUnwritableDrive('d');
  EXPECT_EQ(ChooseInstallPath(state), L"C:\\凯摩网络\\凯摩岚途");

  // All of D:, E:, C:, F:, G: unusable: another fixed drive, else nothing.
  free_[L'C'] = 0;
  MapMissingDrive('f');
  MapUnwritableDrive('g');
  EXPECT_EQ(ChooseInstallPath(state), L"");
  world_.MakeDrive('h');
  EXPECT_EQ(ChooseInstallPath(state), L"H:\\凯摩网络\\凯摩岚途");
  state.test_edition = true;
  EXPECT_EQ(ChooseInstallPath(state), L"H:\\凯摩网络\\岚途内部版");
}

// No space check here: the first mapped drive among the preferred roots wins. H: is not among
// them, so with D:, E: and C: gone the result is empty.
TEST_F(InstallLocationTest, DefaultInstallPathTakesTheFirstExistingPreferredRoot) {
  EXPECT_EQ(DefaultInstallPath(false), L"D:\\凯摩网络\\凯摩岚途");
  world_.UnmapDrive('d');
  EXPECT_EQ(DefaultInstallPath(true), L"E:\\凯摩网络\\岚途内部版");
  world_.UnmapDrive('e');
  world_.UnmapDrive('c');
  world_.MakeDrive('h');  // not a preferred drive
  EXPECT_EQ(DefaultInstallPath(false), L"");
}

// Without a path option, the default folder goes in the executable directory's parent:
// E:\downloads\setup gives E:\downloads plus the folder name.
TEST_F(InstallLocationTest, SilentDirectoriesFromThePathOption) {
  InstallerRunOptions options;
  options.exe_directory = L"E:\\downloads\\setup";
  EXPECT_EQ(SilentInstallDirectory(options), L"E:\\downloads\\凯摩岚途");

  options.install_path_argument = L"D:\\Games\\Lantu";
  EXPECT_EQ(SilentInstallDirectory(options), L"D:\\Games\\Lantu");

  // The option's drive is full: its last component goes beside the executable instead.
  free_[L'D'] = 1;
  EXPECT_EQ(SilentInstallDirectory(options), L"E:\\downloads\\Lantu");

  // Nothing has space: the first fixed drive where the folder is usable, no space test.
  free_[L'E'] = 1;
  free_[L'C'] = 1;
  // C: is made unwritable, so the answer lands on D:.
  MapUnwritableDrive('c');
  EXPECT_EQ(SilentInstallDirectory(options), L"D:\\凯摩网络\\Lantu");
  options.install_path_argument.clear();
  EXPECT_EQ(SilentInstallDirectory(options), L"D:\\凯摩网络\\凯摩岚途");

  MapUnwritableDrive('d');
  MapUnwritableDrive('e');
  EXPECT_EQ(SilentInstallDirectory(options), L"");
}

// SideBySidePath appends the process id, and "_new" once the id is already there. A bare drive
// gets the default folder plus the id, and an empty directory stays empty.
// InstallDirForChosenFolder treats "E:\" and "E:" alike.
TEST(InstallLocationPaths, SideBySideAndBrowsedFolders) {
  InstallState state;
  state.install_dir = L"D:\\凯摩网络\\凯摩岚途";
  SideBySidePath(state);
  EXPECT_EQ(state.install_dir, L"D:\\凯摩网络\\凯摩岚途" + Pid());
  SideBySidePath(state);
  EXPECT_EQ(state.install_dir, L"D:\\凯摩网络\\凯摩岚途" + Pid() + L"_new");
  state.install_dir = L"D:";
  SideBySidePath(state);
  EXPECT_EQ(state.install_dir, L"D:\\凯摩岚途" + Pid());
  state.install_dir.clear();
  SideBySidePath(state);
  EXPECT_EQ(state.install_dir, L"");

  EXPECT_EQ(InstallDirForChosenFolder(L"E:\\", false), L"E:\\凯摩岚途");
  EXPECT_EQ(InstallDirForChosenFolder(L"E:", false), L"E:\\凯摩岚途");
  EXPECT_EQ(InstallDirForChosenFolder(L"D:\\Games", true), L"D:\\Games\\岚途内部版");
  EXPECT_EQ(InstallDirForChosenFolder(L"", false), L"");
}

TEST_F(InstallLocationTest, ValidateInstallPathVerdicts) {
  MapUnwritableDrive('p');
  // E: is one byte short of the requirement and C: has exactly the requirement.
  free_[L'E'] = kRequiredFreeSpace - 1;
  free_[L'C'] = kRequiredFreeSpace;
  using Kind = InstallPathVerdict::Kind;
  struct Case {
    std::wstring path;
    Kind kind;
  };
  const Case cases[] = {
      {L"D:", Kind::kUsable},
      {L"D:\\not\\there\\yet", Kind::kUsable},
      {L"C:\\exactly", Kind::kUsable},  // exactly 400 MiB passes here
      {L"D:\\a|b", Kind::kInvalid},
      {L"D:\\a\\b?", Kind::kInvalid},
      {L"\\\\server\\share", Kind::kInvalid},
      {L"Q:\\no\\drive", Kind::kInvalid},
      {L"DD:\\x", Kind::kInvalid},
      {L"", Kind::kInvalid},
      {L"E:\\full", Kind::kNotEnoughSpace},
      {L"P:\\locked", Kind::kNoPermission},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.path));
    const InstallPathVerdict verdict = ValidateInstallPath(c.path);
    EXPECT_EQ(verdict.kind, c.kind);
    EXPECT_EQ(verdict.color, c.kind == Kind::kUsable ? kTipColorInfo : kTipColorError);
  }
  EXPECT_EQ(ValidateInstallPath(L"D:\\x|y").text, L"安装目录无效，请选择正确的目录");
  EXPECT_EQ(ValidateInstallPath(L"E:\\x").text, L"该磁盘剩余空间不足，请选择其他目录安装");
  EXPECT_EQ(ValidateInstallPath(L"P:\\x").text, L"该目录权限不足，请选择其他目录安装");
  EXPECT_EQ(ValidateInstallPath(L"C:\\x").text,
            L"所需磁盘空间：400.00MB          可用磁盘空间：400.00MB");
  // ValidateInstallPath calls C: usable at exactly the requirement, but EnoughSpace still refuses
  // it.
  EXPECT_FALSE(EnoughSpace(L"C:\\x"));
}

// The new documents record starts with the UTF-16LE byte-order mark and holds both keys. The
// existing application-data file keeps its UTF-8 bytes and gains the key as UTF-8 text.
TEST_F(InstallLocationTest, RecordInstallLocationWritesBothRecordsAsUtf16) {
  // The application-data record exists already as UTF-8 with other content: kept as it is.
  WriteIni(kAppDataIni, "[Other]\nkey=value\n");
  InstallState state;
  state.install_dir = L"D:\\凯摩网络\\凯摩岚途";
  RecordInstallLocation(state);

  const std::string docs = mdtest::ReadFileBytes(Host(kDocsIni));
  ASSERT_GE(docs.size(), 2u);
  EXPECT_EQ(docs.substr(0, 2), "\xff\xfe");
  const std::wstring docs_text = platform::Utf16leToWide(docs.substr(2));
  EXPECT_NE(docs_text.find(L"InstallPath=D:\\凯摩网络\\凯摩岚途\\KelmoLauncher.exe"),
            std::wstring::npos);
  EXPECT_NE(docs_text.find(L"SouiInstallPath=D:\\凯摩网络\\凯摩岚途\\KelmoLauncher.exe"),
            std::wstring::npos);

  const std::string app_data = mdtest::ReadFileBytes(Host(kAppDataIni));
  EXPECT_EQ(app_data.substr(0, 7), "[Other]");
  EXPECT_NE(app_data.find("InstallPath=D:\\凯摩网络\\凯摩岚途\\KelmoLauncher.exe"),
            std::string::npos);

  // What was recorded is what the next run finds.
  PlaceLauncher(L"D:\\凯摩网络\\凯摩岚途\\KelmoLauncher.exe");
  InstallState next;
  ASSERT_TRUE(FindExistingInstall(next));
  EXPECT_EQ(next.install_dir, L"D:\\凯摩网络\\凯摩岚途");

  // The test edition writes only its own key.
  fs::remove(Host(kDocsIni));
  state.test_edition = true;
  RecordInstallLocation(state);
  const std::wstring test_text =
      platform::Utf16leToWide(mdtest::ReadFileBytes(Host(kDocsIni)).substr(2));
  EXPECT_NE(test_text.find(L"TestInstallPath="), std::wstring::npos);
  EXPECT_EQ(test_text.find(L"\nInstallPath="), std::wstring::npos);
}

TEST_F(InstallLocationTest, UnwritableDocumentsRecordLeavesTheOtherRecord) {
  // A file where the record's folder belongs.
  WriteIni(L"C:\\users\\Public\\Documents\\KelmoLauncher", "in the way");
  InstallState state;
  state.install_dir = L"D:\\x";
  RecordInstallLocation(state);
  // The application-data record did not exist before, so it is written as UTF-16LE, and the
  // blocking file is left untouched.
  EXPECT_NE(mdtest::ReadFileBytes(Host(kAppDataIni))
                .find(platform::WideToUtf16le(L"D:\\x\\KelmoLauncher.exe")),
            std::string::npos);
  EXPECT_EQ(mdtest::ReadFileBytes(Host(L"C:\\users\\Public\\Documents\\KelmoLauncher")),
            "in the way");
}

TEST_F(InstallLocationTest, RunValueIsRewrittenOnlyInSilentModeAndOnlyWhenPresent) {
  InstallState state;
  state.install_dir = L"D:\\new place";
  state.options.silent = true;
  RecordInstallLocation(state);
  // In silent mode a missing Run value is not created.
  EXPECT_EQ(util::ReadRunCommand(kRunValueName), L"");  // not created

  util::WriteRunValue(kRunValueName, L"\"D:\\old\\KelmoLauncher.exe\" --auto");
  state.options.silent = false;
  RecordInstallLocation(state);
  // Outside silent mode an existing value is left as it was. ReadRunCommand yields only the
  // executable path, without quotes or arguments.
  EXPECT_EQ(util::ReadRunCommand(kRunValueName), L"D:\\old\\KelmoLauncher.exe");

  state.options.silent = true;
  RecordInstallLocation(state);
  // In silent mode the existing value is rewritten to the new directory, and its " --auto"
  // argument is kept.
  EXPECT_EQ(
      platform::RegGetString(platform::RegRoot::CurrentUser, util::kRunKeyPath, kRunValueName),
      L"\"D:\\new place\\KelmoLauncher.exe\" --auto");

  ASSERT_TRUE(RegisterStartWithWindows(L"E:\\凯摩岚途"));
  EXPECT_EQ(util::ReadRunCommand(kRunValueName), L"E:\\凯摩岚途\\KelmoLauncher.exe");
}

}  // namespace
