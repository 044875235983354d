// The hand-off from a downloaded package to a running launcher, run against the stand-in
// package and launcher: every file, record, argument and event checked.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "core/md5.h"
#include "platform/process.h"
#include "platform/registry.h"
#include "tests/handoff/handoff_fixture.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"
#include "ui/install_location.h"
#include "ui/installer_handoff.h"
#include "util/run_key.h"
#include "util/text_util.h"

namespace handoff_test {
namespace {

namespace fs = std::filesystem;

// Real-time bound for each RunUntilDone; the fixture's window timers run ten times faster than
// this.
constexpr uint32_t kRunLimitMs = 60000;

// Digest of the same file PlacePackage copies, so an expected_md5 built from it matches the placed
// package.
std::wstring PackageMd5() {
  return util::AnsiToWide(Md5Hex(mdtest::ReadFileBytes(fs::path(DEMO_DIR) / "kxinstaller.exe")));
}

// A missing key or a non-string value yields "(absent)", so tests can assert absence; numeric
// fields such as channel_type are read with integer() instead.
std::string Field(const ProtoValue& record, const wchar_t* key) {
  if (!record.hasKey(key) || record[key].kind() != ProtoValue::kString) return "(absent)";
  return util::WideToUtf8(record[key].string());
}

class HandoffTest : public HandoffFixture {};

TEST_F(HandoffTest, FreshInstallWithoutPromotion) {
  state_.install_dir = L"E:\\Games\\凯摩岚途";
  state_.promotion_id = L"0";
  state_.remote_version = L"2.1.800";
  state_.expected_md5 = util::ToLowerCopy(PackageMd5());
  for (auto& c : state_.expected_md5) c = towupper(c);  // the digest compares without case
  // Log switch 1 is expected to remove the MiniLog folder, checked below; log switch 2 in the next
  // test keeps it.
  state_.options.log_switch = 1;
  mdtest::WriteFileBytes(Host(L"C:\\setup\\MiniLog\\mini_downloader.qvelog"), "log");
  // A file of an earlier installation stays: without the existing-installation flag nothing is
  // removed.
  mdtest::WriteFileBytes(Host(L"E:\\Games\\凯摩岚途\\GameSettings.ini"), "[Old]\n");
  PlacePackage(L"D:\\download\\kxinstaller.exe");
  // Turns on the window's check that the launcher does not start before the bar ends.
  watch_install_dir_ = state_.install_dir;

  // An empty updater factory: these tests skip the download and begin at CalcMd5.
  CInstallerHandoff handoff(state_, window_, {}, sink_);
  handoff.CalcMd5();
  // installer_path is already set when CalcMd5 returns.
  EXPECT_EQ(state_.installer_path, L"D:\\download\\kxinstaller.exe");
  ASSERT_TRUE(RunUntilDone(kRunLimitMs));
  ASSERT_FALSE(corrupt_);
  // The window is closed with wparam 1 after a full run.
  EXPECT_EQ(close_result_, 1u);
  EXPECT_EQ(g_md5FilePercent.load(), 100);
  EXPECT_GE(state_.install_progress.load(), kInstallProgressEnd);
  EXPECT_FALSE(launched_early_);

  // The package installed its files; nothing of the promotion.
  for (const wchar_t* name : {L"KelmoLauncher.exe", L"qlupdate.ini", L"uninst.exe", L"Launcher.ini",
                              L"bin\\launcher_core.dat", L"GameSettings.ini"}) {
    // GameSettings.ini from before the install is among the files expected to exist.
    EXPECT_TRUE(fs::exists(Host(std::wstring(L"E:\\Games\\凯摩岚途\\") + name)))
        << util::WideToUtf8(name);
  }
  // No tg.id is written while promotion_id is "0"; the next test expects one for 12345.
  EXPECT_FALSE(fs::exists(Host(L"E:\\Games\\凯摩岚途\\tg.id")));
  const std::string preferences = ReadText(L"E:\\Games\\凯摩岚途\\preference.ini");
  EXPECT_NE(preferences.find("[Config]"), std::string::npos);
  EXPECT_NE(preferences.find("FromGameClientID=460"), std::string::npos);
  EXPECT_EQ(preferences.find("StartupWithOS"), std::string::npos);  // the layout has no opt_auto
  // Both location records point at the launcher inside the install directory.
  EXPECT_NE(ReadText(L"C:\\ProgramData\\KelmoLaucher.ini")
                .find("InstallPath=E:\\Games\\凯摩岚途\\KelmoLauncher.exe"),
            std::string::npos);
  EXPECT_NE(ReadText(L"C:\\users\\Public\\Documents\\KelmoLauncher\\KelmoLaucher.ini")
                .find("SouiInstallPath=E:\\Games\\凯摩岚途\\KelmoLauncher.exe"),
            std::string::npos);
  // The package is removed after a successful install, and with log switch 1 the MiniLog folder
  // too.
  EXPECT_FALSE(fs::exists(Host(L"D:\\download\\kxinstaller.exe")));
  EXPECT_FALSE(fs::exists(Host(L"C:\\setup\\MiniLog")));

  // Without a promotion the arguments carry no --tgid, unlike the promotion test.
  EXPECT_EQ(WaitForLauncherArguments(state_.install_dir, 10000),
            (std::vector<std::string>{"-i", "460", "-d"}));

  // The channel event when the installer starts, then the install-state event.
  platform::RunUntilForTesting([this] { return sink_->events.size() >= 2; }, 5000);
  // The wait's result is ignored; this count check reports any shortfall instead.
  ASSERT_EQ(sink_->events.size(), 2u);
  const ProtoValue& channel = sink_->events[0].record;
  EXPECT_TRUE(sink_->events[0].install_event);
  // Without a promotion the channel event carries channel_type 1 and the game id 460 as
  // channel_id; with promotion 12345 they become 2 and 12345.
  EXPECT_EQ(Field(channel[L"stats_col"], L"edition_type"), "2.1.800");
  EXPECT_EQ(channel[L"stats_col"][L"channel_type"].integer(), 1);
  EXPECT_EQ(Field(channel[L"stats_col"], L"channel_id"), "460");
  EXPECT_EQ(Field(channel, L"info_version"), "1.0.2|mini_downloader|GameId:460");
  const ProtoValue& installed = sink_->events[1].record;
  EXPECT_FALSE(sink_->events[1].install_event);
  EXPECT_EQ(Field(installed, L"logname"), "c_downInstall_qiulan_5.2");
  // Title 1 without tg.id; the promotion test expects 2.
  EXPECT_EQ(Field(installed, L"title"), "1");
  EXPECT_EQ(Field(installed, L"package_id"), "00000000");
  // The MAC comes from RecordingSink::MacAddress.
  EXPECT_EQ(Field(installed, L"mac"), "00-1A-2B-3C-4D-5E");
  EXPECT_EQ(Field(installed, L"gate"), "0");
  // The installed launcher's version; failed installs report "0" instead.
  EXPECT_EQ(Field(installed, L"version"), DEMO_LAUNCHER_VERSION);
  EXPECT_EQ(Field(installed, L"os"), "Microsoft Windows 10 SP0 MajorVersion 10 MinorVersion 0");
  EXPECT_EQ(Field(installed, L"count_dimension"), "installqv_state:1");
  // rfind at position 0 is a prefix test: the time value follows the tag.
  EXPECT_EQ(Field(installed, L"count_value").rfind("installqv_time:", 0), 0u);
  // One Send per event.
  EXPECT_EQ(sink_->sends, 2);
}

TEST_F(HandoffTest, ExistingInstallationIsStoppedAndReplacedWithPromotion) {
  const std::wstring dir = L"D:\\My Games\\凯摩岚途";  // a blank in the path
  state_.install_dir = dir;
  // The flagged launcher lies in the install directory itself, so that directory is expected to be
  // cleared before installing.
  state_.existing_install = true;
  state_.existing_launcher_path = dir + L"\\KelmoLauncher.exe";
  // A promotion id other than "0" is expected to produce tg.id, the --tgid argument and the
  // promotion fields of both events.
  state_.promotion_id = L"12345";
  // Both opt_auto flags together are expected to write StartupWithOS=1 into preference.ini.
  state_.has_opt_auto = true;
  state_.opt_auto_selected = true;
  state_.options.log_switch = 2;
  mdtest::WriteFileBytes(Host(L"C:\\setup\\MiniLog\\mini_downloader.qvelog"), "log");

  // The older installation, its launcher running from the directory.
  PlaceLauncher(dir + L"\\KelmoLauncher.exe");
  // Each old file holds "old", so the checks below can tell removed, replaced and rewritten files
  // apart.
  for (const wchar_t* name : {L"GameSettings.ini", L"patch\\p1.dat", L"bin\\old.dat", L"tg.id",
                              L"preference.ini", L"uninst.exe"})
    mdtest::WriteFileBytes(Host(dir + L"\\" + name), "old");
  auto old_launcher = platform::CreateProcess(dir + L"\\KelmoLauncher.exe", L"old", L"");
  ASSERT_TRUE(old_launcher);
  // Wait until it runs from there (it reports its arguments first).
  WaitForLauncherArguments(dir, 10000);
  // Removed so that the argument file read later is the new launcher's, and so the early-launch
  // watch set next does not fire on the old file.
  fs::remove(Host(dir + L"\\launcher_cmdline.txt"));
  watch_install_dir_ = dir;

  PlacePackage(L"D:\\download\\kxinstaller.exe");
  // Here the digest is passed exactly as PackageMd5 returns it.
  state_.expected_md5 = PackageMd5();
  CInstallerHandoff handoff(state_, window_, {}, sink_);
  handoff.CalcMd5();
  ASSERT_TRUE(RunUntilDone(kRunLimitMs));
  ASSERT_FALSE(corrupt_);
  EXPECT_FALSE(launched_early_);

  uint32_t exit_code = 99;
  // The old launcher must have exited within 5 s; its exit code is not checked.
  EXPECT_TRUE(old_launcher->Wait(5000, &exit_code));
  EXPECT_FALSE(fs::exists(Host(dir + L"\\GameSettings.ini")));
  // The whole patch folder goes, and bin keeps only what the package installs.
  EXPECT_FALSE(fs::exists(Host(dir + L"\\patch")));
  EXPECT_FALSE(fs::exists(Host(dir + L"\\bin\\old.dat")));
  EXPECT_TRUE(fs::exists(Host(dir + L"\\bin\\launcher_core.dat")));
  // uninst.exe is replaced by the package's copy, and tg.id is rewritten with the promotion id.
  EXPECT_NE(mdtest::ReadFileBytes(Host(dir + L"\\uninst.exe")), "old");
  EXPECT_EQ(mdtest::ReadFileBytes(Host(dir + L"\\tg.id")), "12345");
  const std::string preferences = ReadText(dir + L"\\preference.ini");
  EXPECT_NE(preferences.find("StartupWithOS=1"), std::string::npos);
  EXPECT_NE(preferences.find("FromGameClientID=460"), std::string::npos);
  // No trace of the old preference.ini remains: it is rewritten, not appended to.
  EXPECT_EQ(preferences.find("old"), std::string::npos);
  EXPECT_TRUE(fs::exists(Host(L"C:\\setup\\MiniLog\\mini_downloader.qvelog")));  // Log=2 keeps logs

  EXPECT_EQ(WaitForLauncherArguments(dir, 10000),
            (std::vector<std::string>{"-i", "460", "-d", "--tgid", "12345"}));
  // The launcher read the files written for it.
  std::string launcher_state;
  // Polls with WaitUntil's default time-out until the launcher has written what it read from the
  // install directory.
  mdtest::WaitUntil([&] {
    launcher_state = mdtest::ReadFileBytes(Host(dir + L"\\launcher_state.txt"));
    return launcher_state.find("FromGameClientID") != std::string::npos;
  });
  EXPECT_NE(launcher_state.find("tg.id=12345"), std::string::npos) << launcher_state;
  EXPECT_NE(launcher_state.find("StartupWithOS=1"), std::string::npos) << launcher_state;

  platform::RunUntilForTesting([this] { return sink_->events.size() >= 2; }, 5000);
  ASSERT_EQ(sink_->events.size(), 2u);
  // With the promotion the channel event switches to type 2 and the promotion id; the
  // install-state event reports title 2 and the promotion id as package_id.
  EXPECT_EQ(sink_->events[0].record[L"stats_col"][L"channel_type"].integer(), 2);
  EXPECT_EQ(Field(sink_->events[0].record[L"stats_col"], L"channel_id"), "12345");
  EXPECT_EQ(Field(sink_->events[1].record, L"title"), "2");
  EXPECT_EQ(Field(sink_->events[1].record, L"package_id"), "12345");
}

TEST_F(HandoffTest, WithoutRunFlagNothingStartsAndWithoutDigestNoCheck) {
  state_.install_dir = L"E:\\凯摩网络\\凯摩岚途";
  // No run flag, silent mode and the test edition are combined in one run.
  state_.options.run_launcher = false;
  state_.options.silent = true;
  state_.test_edition = true;
  // A Run value pointing at an older launcher with an --auto argument; in silent mode it is
  // expected to follow the new launcher with the argument kept.
  util::WriteRunValue(kRunValueName, L"\"C:\\old\\KelmoLauncher.exe\" --auto");
  PlacePackage(L"D:\\download\\kxinstaller.exe");
  CInstallerHandoff handoff(state_, window_, {}, sink_);
  // expected_md5 keeps InstallState's default here, and the package still installs.
  handoff.CalcMd5();
  ASSERT_TRUE(RunUntilDone(kRunLimitMs));
  ASSERT_FALSE(corrupt_);
  EXPECT_TRUE(fs::exists(Host(L"E:\\凯摩网络\\凯摩岚途\\KelmoLauncher.exe")));
  // Nothing to wait for: a launcher started by mistake would have written its file by then.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(fs::exists(Host(L"E:\\凯摩网络\\凯摩岚途\\launcher_cmdline.txt")));
  // No process is left running from the install directory.
  EXPECT_TRUE(platform::FindProcessesInDirectory(L"E:\\凯摩网络\\凯摩岚途").empty());
  EXPECT_FALSE(fs::exists(Host(L"D:\\download\\kxinstaller.exe")));
  // Test edition records, and the Run value follows the launcher in silent mode.
  EXPECT_NE(ReadText(L"C:\\ProgramData\\KelmoLaucher.ini").find("TestInstallPath=E:\\"),
            std::string::npos);
  EXPECT_EQ(
      platform::RegGetString(platform::RegRoot::CurrentUser, util::kRunKeyPath, kRunValueName),
      L"\"E:\\凯摩网络\\凯摩岚途\\KelmoLauncher.exe\" --auto");
}

TEST_F(HandoffTest, CorruptOrMissingPackageIsNeverRun) {
  struct Case {
    const char* name;
    bool place_package;
    std::wstring md5;
  };
  // Three ways a package counts as bad: a digest that differs, and a missing file with or without
  // a digest; each must raise the corrupt message.
  const Case cases[] = {
      {"digest mismatch", true, L"00000000000000000000000000000000"},
      {"missing package with a digest", false, L"923dab4cdd7b4ff4f5980a726037cce2"},
      {"missing package without a digest", false, L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture persists across cases, so the flags, events, target folder and package of the
    // previous case are cleared first.
    corrupt_ = closed_ = false;
    sink_->events.clear();
    fs::remove_all(Host(L"E:\\target"));
    fs::remove(Host(L"D:\\download\\kxinstaller.exe"));
    if (c.place_package) PlacePackage(L"D:\\download\\kxinstaller.exe");
    state_.install_dir = L"E:\\target";
    state_.expected_md5 = c.md5;
    CInstallerHandoff handoff(state_, window_, {}, sink_);
    handoff.CalcMd5();
    // Returns on corrupt_, since no case is expected to close the window.
    ASSERT_TRUE(RunUntilDone(kRunLimitMs));
    EXPECT_TRUE(corrupt_);
    // Drains pending messages for up to 200 ms, so a close queued after the corrupt message would
    // still be caught.
    platform::RunPendingForTesting(200);
    EXPECT_FALSE(closed_);
    // Nothing is installed and no event is raised for a bad package.
    EXPECT_FALSE(fs::exists(Host(L"E:\\target")));
    EXPECT_TRUE(sink_->events.empty());
    // A package found bad is gone, so that no later run takes it as already downloaded.
    EXPECT_FALSE(fs::exists(Host(L"D:\\download\\kxinstaller.exe")));
  }
}

TEST_F(HandoffTest, FailedInstallationIsReportedAsFailureAndTheRunGoesOn) {
  // /proc takes no new files, so installing to P: fails while the package itself is sound.
  world_.MapDrive('p', "/proc");  // a drive that takes no files
  struct Case {
    const char* name;
    bool real_package;  // else a package that fails at once
    std::wstring install_dir;
    std::wstring promotion_id;
  };
  // One case fails through the installer's exit status, the other through the install directory;
  // the second also carries promotion 77.
  const Case cases[] = {
      {"installer exits with an error", false, L"E:\\target", L"0"},
      {"install directory takes no files", true, L"P:\\locked\\x", L"77"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    closed_ = corrupt_ = false;
    sink_->events.clear();
    // The fake package is a shell script that exits with 3 and installs nothing.
    if (c.real_package) PlacePackage(L"D:\\download\\kxinstaller.exe");
    else mdtest::WriteFileBytes(Host(L"D:\\download\\kxinstaller.exe"), "#!/bin/sh\nexit 3\n");
    state_.install_dir = c.install_dir;
    state_.promotion_id = c.promotion_id;
    CInstallerHandoff handoff(state_, window_, {}, sink_);
    handoff.CalcMd5();
    ASSERT_TRUE(RunUntilDone(kRunLimitMs));
    // The window still closes normally: a failed install is not treated as a corrupt package.
    EXPECT_TRUE(closed_);
    EXPECT_FALSE(corrupt_);
    platform::RunUntilForTesting([this] { return sink_->events.size() >= 2; }, 5000);
    ASSERT_EQ(sink_->events.size(), 2u);
    // Failure shows as state 0 with no time value, version "0" and package_id "00000000", even
    // with promotion 77.
    EXPECT_EQ(Field(sink_->events[1].record, L"count_dimension"), "installqv_state:0");
    EXPECT_EQ(Field(sink_->events[1].record, L"count_value"), "(absent)");
    EXPECT_EQ(Field(sink_->events[1].record, L"version"), "0");
    EXPECT_EQ(Field(sink_->events[1].record, L"package_id"), "00000000");
    // The location records are still written.
    EXPECT_NE(ReadText(L"C:\\ProgramData\\KelmoLaucher.ini").find(util::WideToUtf8(c.install_dir)),
              std::string::npos);
    // The package is removed after a failed install too.
    EXPECT_FALSE(fs::exists(Host(L"D:\\download\\kxinstaller.exe")));
  }
}

TEST_F(HandoffTest, ClosingDuringTheProgressWaitEndsTheWorkerWithoutStartingTheLauncher) {
  state_.install_dir = L"E:\\target";
  PlacePackage(L"D:\\download\\kxinstaller.exe");
  // The counter never reaches the end, so the worker stays waiting after the installer has
  // finished.
  freeze_progress_ = true;
  // Held in a unique_ptr so the test can destroy it while its worker waits.
  auto handoff =
      std::make_unique<CInstallerHandoff>(state_, window_, PackageUpdaterFactory{}, sink_);
  handoff->CalcMd5();
  // Waits until the installer itself is done, leaving only the progress wait.
  ASSERT_TRUE(platform::RunUntilForTesting([this] { return state_.installer_finished.load(); },
                                           kRunLimitMs));
  EXPECT_TRUE(handoff->IsWorkerRunning());  // waiting for the bar
  const auto started = std::chrono::steady_clock::now();
  // Destruction must end the waiting worker within 5 s rather than wait for the frozen bar.
  handoff.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  // The installer ran to the end; only the launcher start is skipped.
  EXPECT_TRUE(fs::exists(Host(L"E:\\target\\KelmoLauncher.exe")));
  // Nothing to wait for: a launcher started by mistake would have written its file by then.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(fs::exists(Host(L"E:\\target\\launcher_cmdline.txt")));
}

TEST_F(HandoffTest, EndProcessAndDelFileRefusesDriveRootsAndEndsOnRestartingProcesses) {
  // A launcher directly in a drive root is never stopped or deleted through that root.
  PlaceLauncher(L"E:\\KelmoLauncher.exe");
  auto at_root = platform::CreateProcess(L"E:\\KelmoLauncher.exe", L"x", L"");
  ASSERT_TRUE(at_root);
  // Bare drive roots with and without a backslash, an empty path and a UNC path are all refused.
  for (const wchar_t* root : {L"E:", L"E:\\", L"", L"\\\\server\\share\\x"})
    EXPECT_FALSE(EndProcessAndDelFile(root));
  // Still running after 300 ms, so the refusal did not stop it.
  EXPECT_FALSE(at_root->Wait(300, nullptr));
  EXPECT_TRUE(fs::exists(Host(L"E:\\KelmoLauncher.exe")));

  // Watchdogs outside the directory restart the launcher the moment it ends: the search gives
  // up after a bounded number of rounds and the files are still removed.
  PlaceLauncher(L"D:\\k\\KelmoLauncher.exe");
  const fs::path launcher = Host(L"D:\\k\\KelmoLauncher.exe");
  // Each watchdog restarts the launcher for as long as its file stays executable, so deleting the
  // file also ends their loops.
  mdtest::WriteFileBytes(Host(L"C:\\watch\\dog.sh"), "#!/bin/sh\nwhile [ -x '" + launcher.string() +
                                                         "' ]; do '" + launcher.string() +
                                                         "' w; done\n");
  std::vector<platform::ProcessHandle> watchdogs;
  // Three watchdogs, so the launcher comes back several times during the search.
  for (int i = 0; i < 3; ++i) {
    auto watchdog = platform::CreateProcess(L"C:\\watch\\dog.sh", L"dog", L"");
    ASSERT_TRUE(watchdog);
    watchdogs.push_back(std::move(*watchdog));
  }
  // The watchdogs have the launcher running before the search starts.
  ASSERT_TRUE(
      mdtest::WaitUntil([] { return !platform::FindProcessesInDirectory(L"D:\\k").empty(); }));
  const auto started = std::chrono::steady_clock::now();
  // Must return true and finish within 30 s despite the restarts.
  EXPECT_TRUE(EndProcessAndDelFile(L"D:\\k"));
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  EXPECT_FALSE(fs::exists(launcher));
  // The watchdogs are ended here; the fixture's destructor would also end anything left under C:.
  for (auto& watchdog : watchdogs) watchdog.Terminate(0);
}

TEST_F(HandoffTest, InstallingBesideTheFoundInstallationStopsItsLauncherAndDeletesNothing) {
  // An outdated launcher in C:\凯摩岚途, running; the user chose a folder of their own.
  const std::wstring found = L"C:\\凯摩岚途";
  const std::wstring chosen = L"D:\\Games";
  PlaceLauncher(found + L"\\KelmoLauncher.exe");
  mdtest::WriteFileBytes(Host(found + L"\\GameSettings.ini"), "old");
  // The user's own files in the chosen folder, each holding "mine", must survive the install.
  for (const wchar_t* name : {L"bin\\keep.txt", L"GameSettings.ini", L"preference.ini"})
    mdtest::WriteFileBytes(Host(chosen + L"\\" + name), "mine");
  auto old_launcher = platform::CreateProcess(found + L"\\KelmoLauncher.exe", L"old", L"");
  ASSERT_TRUE(old_launcher);
  WaitForLauncherArguments(found, 10000);

  state_.install_dir = chosen;
  state_.existing_install = true;
  // The found installation lies elsewhere, so its launcher is expected to be stopped while nothing
  // in either folder is deleted.
  state_.existing_launcher_path = found + L"\\KelmoLauncher.exe";
  // run_launcher is off, so no new launcher runs during the checks.
  state_.options.run_launcher = false;
  PlacePackage(L"D:\\download\\kxinstaller.exe");
  CInstallerHandoff handoff(state_, window_, {}, sink_);
  handoff.CalcMd5();
  ASSERT_TRUE(RunUntilDone(kRunLimitMs));
  ASSERT_FALSE(corrupt_);

  EXPECT_TRUE(old_launcher->Wait(5000, nullptr)) << "the found launcher is stopped";
  EXPECT_EQ(mdtest::ReadFileBytes(Host(chosen + L"\\bin\\keep.txt")), "mine");
  EXPECT_EQ(mdtest::ReadFileBytes(Host(chosen + L"\\GameSettings.ini")), "mine");
  EXPECT_TRUE(fs::exists(Host(chosen + L"\\KelmoLauncher.exe")));
  EXPECT_TRUE(fs::exists(Host(chosen + L"\\bin\\launcher_core.dat")));
  EXPECT_NE(ReadText(chosen + L"\\preference.ini").find("FromGameClientID=460"), std::string::npos);
  // The older installation is left as it was.
  EXPECT_TRUE(fs::exists(Host(found + L"\\KelmoLauncher.exe")));
  EXPECT_EQ(mdtest::ReadFileBytes(Host(found + L"\\GameSettings.ini")), "old");
}

TEST_F(HandoffTest, ASecondCopyBesideTheFoundInstallationLeavesItRunning) {
  const std::wstring found = L"C:\\凯摩岚途";
  PlaceLauncher(found + L"\\KelmoLauncher.exe");
  auto old_launcher = platform::CreateProcess(found + L"\\KelmoLauncher.exe", L"old", L"");
  ASSERT_TRUE(old_launcher);
  WaitForLauncherArguments(found, 10000);

  // A sibling folder: the found path with 4242 appended.
  state_.install_dir = found + L"4242";
  state_.existing_install = true;
  state_.existing_launcher_path = found + L"\\KelmoLauncher.exe";
  // side_by_side keeps the found launcher running, unlike the previous test.
  state_.options.side_by_side = true;
  state_.options.run_launcher = false;
  PlacePackage(L"D:\\download\\kxinstaller.exe");
  CInstallerHandoff handoff(state_, window_, {}, sink_);
  handoff.CalcMd5();
  ASSERT_TRUE(RunUntilDone(kRunLimitMs));
  ASSERT_FALSE(corrupt_);

  EXPECT_TRUE(fs::exists(Host(state_.install_dir + L"\\KelmoLauncher.exe")));
  EXPECT_FALSE(old_launcher->Wait(300, nullptr)) << "the found launcher keeps running";
  EXPECT_TRUE(fs::exists(Host(found + L"\\KelmoLauncher.exe")));
  // Ended here, since the hand-off left it running.
  old_launcher->Terminate(0);
}

TEST_F(HandoffTest, OnlyTheFoundDirectoryItselfIsCleared) {
  struct Case {
    const char* name;
    std::wstring found;
    std::wstring install_dir;
    bool deleted;
  };
  // Only an exact match, after allowing for drive-letter case, slash direction, and doubled or
  // trailing separators, clears the folder; a nested path, a parent or no found path clears
  // nothing.
  const Case cases[] = {
      {"the same directory spelt otherwise", L"D:\\K\\Kelmo", L"d:/K\\\\Kelmo\\", true},
      {"a folder inside it", L"D:\\K", L"D:\\K\\Kelmo", false},
      {"its parent", L"D:\\K\\Kelmo", L"D:\\K", false},
      {"no installation was found", L"", L"D:\\K\\Kelmo", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Rebuilt for each case: D:\K with its own file, and an inner folder holding a file and a bin
    // folder.
    fs::remove_all(Host(L"D:\\K"));
    mdtest::WriteFileBytes(Host(L"D:\\K\\GameSettings.ini"), "k");
    mdtest::WriteFileBytes(Host(L"D:\\K\\Kelmo\\GameSettings.ini"), "kelmo");
    mdtest::WriteFileBytes(Host(L"D:\\K\\Kelmo\\bin\\old.dat"), "kelmo");
    EXPECT_EQ(ClearExistingInstallation(c.found, c.install_dir), c.deleted);
    // The parent's own file always survives.
    EXPECT_TRUE(fs::exists(Host(L"D:\\K\\GameSettings.ini")));
    EXPECT_EQ(fs::exists(Host(L"D:\\K\\Kelmo\\GameSettings.ini")), !c.deleted);
    EXPECT_EQ(fs::exists(Host(L"D:\\K\\Kelmo\\bin")), !c.deleted);
  }
}

TEST_F(HandoffTest, TheLauncherInPlaceNotTheExitStatusDecidesTheInstallation) {
  const fs::path target = Host(L"E:\\target");
  const std::string place_launcher = "mkdir -p '" + target.string() + "' && cp '" +
                                     (fs::path(DEMO_DIR) / "KelmoLauncher.exe").string() + "' '" +
                                     (target / "KelmoLauncher.exe").string() + "'\n";
  struct Case {
    const char* name;
    std::string script;
    bool success;
  };
  // Success follows the launcher being present: exit 3 with a launcher counts as installed, exit 0
  // without one does not.
  const Case cases[] = {
      {"launcher installed, exit status 3", place_launcher + "exit 3\n", true},
      {"launcher installed, exit status 0", place_launcher + "exit 0\n", true},
      {"nothing installed, exit status 0", "exit 0\n", false},
  };
  state_.install_dir = L"E:\\target";
  // run_launcher is off, so the copied launcher is not started between cases.
  state_.options.run_launcher = false;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    closed_ = corrupt_ = false;
    sink_->events.clear();
    // Each case starts from an empty target.
    fs::remove_all(target);
    mdtest::WriteFileBytes(Host(L"D:\\download\\kxinstaller.exe"), "#!/bin/sh\n" + c.script);
    CInstallerHandoff handoff(state_, window_, {}, sink_);
    handoff.CalcMd5();
    ASSERT_TRUE(RunUntilDone(kRunLimitMs));
    EXPECT_TRUE(closed_);
    platform::RunUntilForTesting([this] { return sink_->events.size() >= 2; }, 5000);
    ASSERT_EQ(sink_->events.size(), 2u);
    EXPECT_EQ(Field(sink_->events[1].record, L"count_dimension"),
              c.success ? "installqv_state:1" : "installqv_state:0");
  }
}

TEST_F(HandoffTest, ACorruptPackageHeldForAMomentIsStillDeleted) {
  // Another reader holds the package when the first attempt is made and lets go right after
  // it: a single attempt leaves the package behind, the retries remove it.
  PlacePackage(L"D:\\download\\kxinstaller.exe");
  const fs::path package = Host(L"D:\\download\\kxinstaller.exe");
  // This descriptor holds an exclusive lock on the package until the helper thread closes it.
  const int holder = ::open(package.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX), 0);
  const int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  // IN_CLOSE_NOWRITE fires when a read-only descriptor on the package is closed, which is when the
  // deleting side closes its lock probe.
  ASSERT_GE(inotify_add_watch(watch, package.c_str(), IN_CLOSE_NOWRITE), 0);
  // The deleting side opens the package to test the lock and closes it when the test failed.
  std::thread release([&] {
    // Waits for that close and then drops the lock, so the first attempt fails and only a later
    // one can succeed.
    pollfd ready{watch, POLLIN, 0};
    ::poll(&ready, 1, 30000);  // bounded only so that a broken build cannot hang the suite
    ::close(holder);
  });
  // Runs on this thread while the helper waits for the inotify event.
  const bool deleted = DeleteCorruptPackage(L"D:\\download\\kxinstaller.exe");
  // Joined before the inotify descriptor that the thread polls is closed.
  release.join();
  ::close(watch);
  EXPECT_TRUE(deleted);
  EXPECT_FALSE(fs::exists(package));
}

// Logs each call into the same vector the factory writes to, so creations and calls appear in one
// order.
class RecordingUpdater : public IPackageUpdater {
 public:
  explicit RecordingUpdater(std::vector<std::string>* log) : log_(log) {}
  // The comma operator notes the call and then returns 0.
  uint32_t CreateMessageWindow() override { return Note("window"), 0; }
  void FetchConfig() override { Note("fetch"); }
  void Stop() override { Note("stop"); }
  void RequeueDownload() override { Note("requeue"); }
  // Always reports configuration URLs as present.
  bool HasConfigUrls() const override { return true; }

 private:
  void Note(const char* what) { log_->push_back(what); }
  std::vector<std::string>* log_;
};

TEST_F(HandoffTest, StartDownloadReplacesTheUpdateModuleAndNeedsTheDownloadDirectory) {
  std::vector<std::string> calls;
  std::vector<int> channels;
  // The factory records each directory and channel, and hands out a RecordingUpdater that shares
  // the calls log.
  CInstallerHandoff handoff(
      state_, window_,
      [&](const std::wstring& dir, int channel) -> std::unique_ptr<IPackageUpdater> {
        calls.push_back("create " + util::WideToUtf8(dir));
        channels.push_back(channel);
        return std::make_unique<RecordingUpdater>(&calls);
      },
      sink_);
  // A stale percentage that StartDownload is expected to reset to 0.
  g_md5FilePercent.store(55);
  handoff.StartDownload();
  EXPECT_EQ(g_md5FilePercent.load(), 0);
  // StartDownload creates the download directory.
  EXPECT_TRUE(fs::is_directory(Host(L"D:\\download")));
  // The test edition is expected to pass channel 1, and the second test channel channel 2.
  state_.test_edition = true;
  handoff.StartDownload();
  state_.second_test_channel = true;
  // With a directory that cannot be created, the new updater gets its window but no fetch.
  state_.download_dir = L"Q:\\nowhere";  // a drive that does not exist
  handoff.StartDownload();
  // Each new StartDownload stops the previous updater before creating the next, and the third
  // updater is kept without fetching.
  EXPECT_EQ(calls, (std::vector<std::string>{"create D:\\download", "window", "fetch", "stop",
                                             "create D:\\download", "window", "fetch", "stop",
                                             "create Q:\\nowhere", "window"}));
  EXPECT_EQ(channels, (std::vector<int>{0, 1, 2}));
  // DeleteUpdater stops the last updater and clears updater().
  handoff.DeleteUpdater();
  EXPECT_EQ(calls.back(), "stop");
  EXPECT_EQ(handoff.updater(), nullptr);
}

}  // namespace
}  // namespace handoff_test
