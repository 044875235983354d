// The stand-in installer package and launcher of demo/, run as the installer runs them.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "tests/support/child_process.h"
#include "tests/support/deterministic_content.h"
#include "tests/support/temp_world.h"
#include "tests/support/wait_until.h"
#include "tests/support_selftest/selftest_util.h"

namespace mdtest {
namespace {

namespace fs = std::filesystem;

// DEMO_DIR and the other DEMO_ macros are defined outside this file and locate the built package,
// launcher and pack tool.
const fs::path kDemoDir = DEMO_DIR;
// These are the installer's exit codes for each kind of refusal, matched in the case table below.
constexpr int kExitBadArguments = 2;
constexpr int kExitBadDirectory = 3;
constexpr int kExitBadPackage = 4;

// The key must follow a newline, so a key on the first line is not found. For example, in
// "[S]\nSize=10\n" with key "Size", start is at + 6 and the result is "10". Without a trailing
// newline, the value runs to the end of the text.
std::string IniValue(const std::string& text, const std::string& key) {
  const auto at = text.find("\n" + key + "=");
  if (at == std::string::npos) return {};
  const auto start = at + key.size() + 2;
  return text.substr(start, text.find('\n', start) - start);
}

// Runs the package file itself as a program with args, writes its output to log, and returns
// RunAndWait's result.
int RunInstaller(const fs::path& package, const std::vector<std::string>& args,
                 const fs::path& log) {
  std::vector<std::string> argv{package.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  return RunAndWait(argv, log, std::chrono::seconds(30));
}

// A package of our own making: the installer program with the given --file/--text arguments.
int Pack(const TempDir& dir, const std::string& name, uint64_t size,
         const std::vector<std::string>& contents) {
  // The version is fixed at 9.9.9, and the info files share the base name + ".info" beside the
  // package. Every Pack call in dir writes to the same pack.log.
  std::vector<std::string> argv{DEMO_PACK_TOOL,
                                "--program",
                                DEMO_INSTALLER_PROGRAM,
                                "--out",
                                (dir / name).string(),
                                "--size",
                                std::to_string(size),
                                "--version",
                                "9.9.9",
                                "--info-base",
                                (dir / (name + ".info")).string()};
  argv.insert(argv.end(), contents.begin(), contents.end());
  return RunAndWait(argv, dir / "pack.log");
}

TEST(StandInPackageTest, IsBuiltAtTheAskedSizeWithItsDigestBesideIt) {
  // The built package must match the size and MD5 listed for it in both package.ini and
  // package.json.
  const fs::path package = kDemoDir / "kxinstaller.exe";
  const std::string ini = ReadFileBytes(kDemoDir / "package.ini");
  EXPECT_EQ(fs::file_size(package), static_cast<uintmax_t>(DEMO_PACKAGE_SIZE));
  EXPECT_EQ(IniValue(ini, "Size"), std::to_string(DEMO_PACKAGE_SIZE));
  EXPECT_EQ(IniValue(ini, "MD5"), FileMd5Hex(package));
  EXPECT_EQ(IniValue(ini, "Version"), DEMO_LAUNCHER_VERSION);
  EXPECT_NE(
      ReadFileBytes(kDemoDir / "package.json").find("\"md5\": \"" + FileMd5Hex(package) + "\""),
      std::string::npos);
}

TEST(StandInPackageTest, InstallsTheLauncherIntoAWindowsDirectoryEvenOverARunningOne) {
  TempWorld world;
  const fs::path d = world.MakeDrive('d');
  // A downloaded package carries no execute bit until the program that runs it adds one.
  const fs::path package = world.scratch() / "kxinstaller.exe";
  fs::copy_file(kDemoDir / "kxinstaller.exe", package);
  chmod(package.c_str(), 0700);
  const std::vector<std::string> args{"/S", "/unpack=D:\\Games\\Kelmo Launcher", "/launch=off"};
  ASSERT_EQ(RunInstaller(package, args, world.scratch() / "install.log"), 0)
      << ReadFileBytes(world.scratch() / "install.log");

  const fs::path dir = d / "Games" / "Kelmo Launcher";
  EXPECT_EQ(ReadFileBytes(dir / "qlupdate.ini"),
            std::string("[Setting]\nVersion=") + DEMO_LAUNCHER_VERSION + "\n");
  EXPECT_TRUE(fs::exists(dir / "uninst.exe"));
  EXPECT_TRUE(fs::exists(dir / "Launcher.ini"));
  EXPECT_TRUE(fs::is_regular_file(dir / "bin" / "launcher_core.dat"));
  EXPECT_EQ(ReadFileBytes(dir / "KelmoLauncher.exe"),
            ReadFileBytes(kDemoDir / "KelmoLauncher.exe"));
  EXPECT_EQ(access((dir / "KelmoLauncher.exe").c_str(), X_OK), 0);

  // The installed launcher runs; installing again replaces its files without disturbing it.
  setenv("MD_STANDIN_MAX_SECONDS", "60", 1);
  ChildProcess launcher({(dir / "KelmoLauncher.exe").string()}, world.scratch() / "launcher.log");
  unsetenv("MD_STANDIN_MAX_SECONDS");
  // The state file shows the launcher is up. Launcher.ini is then removed, so its return proves
  // the second install rewrote the files.
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir / "launcher_state.txt"); }));
  fs::remove(dir / "Launcher.ini");
  EXPECT_EQ(RunInstaller(package, args, world.scratch() / "install.log"), 0)
      << ReadFileBytes(world.scratch() / "install.log");
  EXPECT_TRUE(fs::exists(dir / "Launcher.ini"));
  // The running launcher must survive a reinstall over its own executable.
  EXPECT_TRUE(launcher.Running());
}

TEST(StandInPackageTest, RefusesBadInvocationsAndDamagedPackagesWithoutInstallingAnything) {
  TempWorld world;
  const fs::path d = world.MakeDrive('d');
  const fs::path good = kDemoDir / "kxinstaller.exe";
  const std::string whole = ReadFileBytes(good);
  const fs::path truncated = world.scratch() / "truncated.exe";
  // Cutting the last 100 bytes must make the installer refuse the package with kExitBadPackage.
  WriteFileBytes(truncated, whole.substr(0, whole.size() - 100));
  chmod(truncated.c_str(), 0700);
  TempDir packs;
  ASSERT_EQ(
      Pack(packs, "evil.exe", 2 << 20, {"--text", "ok.txt=fine", "--text", "../evil.txt=bad"}), 0);
  ASSERT_EQ(Pack(packs, "small.exe", 2 << 20, {"--text", "a/b.txt=fine"}), 0);

  struct Case {
    fs::path package;
    std::vector<std::string> args;
    int exit_code;
  } const cases[] = {
      {good, {}, kExitBadArguments},
      {good, {"/S", "/launch=off"}, kExitBadArguments},
      {good, {"/S", "/unpack=D:\\x", "/bogus"}, kExitBadArguments},
      {good, {"/S", "/unpack=\\\\server\\share\\x", "/launch=off"}, kExitBadDirectory},
      {good, {"/S", "/unpack=Q:\\x", "/launch=off"}, kExitBadDirectory},
      {good, {"/S", "/unpack=D:\\..\\..\\x", "/launch=off"}, kExitBadDirectory},
      {truncated, {"/S", "/unpack=D:\\x", "/launch=off"}, kExitBadPackage},
      {packs / "evil.exe", {"/S", "/unpack=D:\\x", "/launch=off"}, kExitBadPackage},
  };
  // Every row, whatever its exit code, must leave drive D: empty and create no evil.txt. A refusal
  // therefore leaves nothing behind.
  for (const auto& c : cases) {
    // The trace names the package and its last argument, which is enough to tell the rows apart.
    SCOPED_TRACE(c.package.filename().string() + " " + (c.args.empty() ? "" : c.args.back()));
    EXPECT_EQ(RunInstaller(c.package, c.args, world.scratch() / "install.log"), c.exit_code);
    EXPECT_TRUE(fs::is_empty(d));
    EXPECT_FALSE(fs::exists(world.scratch() / "evil.txt"));
  }

  // A package of our own making installs exactly its contents; one too small is not made.
  EXPECT_EQ(RunInstaller(packs / "small.exe", {"/S", "/unpack=D:\\x", "/launch=off"},
                         world.scratch() / "install.log"),
            0);
  EXPECT_EQ(ReadFileBytes(d / "x" / "a" / "b.txt"), "fine");
  // The pack tool pads to the requested size exactly, 2u << 20 bytes, even for a single small
  // file.
  EXPECT_EQ(fs::file_size(packs / "small.exe"), 2u << 20);
  EXPECT_NE(Pack(packs, "tiny.exe", 1000, {}), 0);
}

TEST(StandInLauncherTest, RecordsItsArgumentsAndFilesThenRunsUntilTerminated) {
  TempDir dir;
  fs::copy_file(kDemoDir / "KelmoLauncher.exe", dir / "KelmoLauncher.exe");
  chmod((dir / "KelmoLauncher.exe").c_str(), 0700);
  // tg.id holds the number also passed as --tgid, and the launcher copies its content into the
  // state file.
  WriteFileBytes(dir / "tg.id", "12345\n");
  // UTF-16LE with a byte order mark, as the installer writes it:
  // "[Config]\r\nFromGameClientID=460\r\n"
  std::string utf16("\xff\xfe", 2);
  // Each ASCII character followed by a zero byte is its UTF-16LE code unit.
  for (char c : std::string("[Config]\r\nFromGameClientID=460\r\n")) {
    utf16.push_back(c);
    utf16.push_back('\0');
  }
  WriteFileBytes(dir / "preference.ini", utf16);

  ChildProcess launcher(
      {(dir / "KelmoLauncher.exe").string(), "-i", "460", "-d", "--tgid", "12345"},
      dir / "launcher.log");
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir / "launcher_state.txt"); }));
  // Each argument after the program name is written on its own line.
  EXPECT_EQ(ReadFileBytes(dir / "launcher_cmdline.txt"), "-i\n460\n-d\n--tgid\n12345\n");
  const std::string state = ReadFileBytes(dir / "launcher_state.txt");
  EXPECT_NE(state.find("tg.id=12345\n"), std::string::npos) << state;
  EXPECT_NE(state.find("FromGameClientID=460"), std::string::npos) << state;

  // Nothing to wait for: a launcher that ended by itself would have done so by then.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(launcher.Running());
  // Stop sends SIGTERM and returns the wait status. The launcher must exit normally with code 0.
  const int status = launcher.Stop(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

  // Without tg.id, and with a bounded life, it ends by itself.
  fs::remove(dir / "tg.id");
  // The old state file is removed so the wait below sees the new launcher's file, not the first
  // one's.
  fs::remove(dir / "launcher_state.txt");
  setenv("MD_STANDIN_MAX_SECONDS", "1", 1);
  ChildProcess bounded({(dir / "KelmoLauncher.exe").string()}, dir / "launcher.log");
  unsetenv("MD_STANDIN_MAX_SECONDS");
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(dir / "launcher_state.txt"); }));
  EXPECT_NE(ReadFileBytes(dir / "launcher_state.txt").find("tg.id=(missing)"), std::string::npos);
  // Started with no arguments, the launcher writes an empty command-line file.
  EXPECT_EQ(ReadFileBytes(dir / "launcher_cmdline.txt"), "");
  // With MD_STANDIN_MAX_SECONDS=1, the launcher must exit without any signal.
  EXPECT_TRUE(WaitUntil([&] { return !bounded.Running(); }));
}

TEST(StandInLauncherTest, ShowsAWindowWhenADisplayIsThere) {
  const char* display = getenv("DISPLAY");
  // Skips unless DISPLAY is set and non-empty and xdotool is installed.
  if (!display || !*display || !HaveProgram("xdotool")) GTEST_SKIP() << "no display";
  TempDir dir;
  fs::copy_file(kDemoDir / "KelmoLauncher.exe", dir / "KelmoLauncher.exe");
  setenv("MD_STANDIN_MAX_SECONDS", "60", 1);
  ChildProcess launcher({(dir / "KelmoLauncher.exe").string(), "-i", "460", "-d"},
                        dir / "launcher.log");
  unsetenv("MD_STANDIN_MAX_SECONDS");

  // Looks for visible windows of exactly this pid whose name matches the anchored pattern. xdotool
  // search exits 0 only when it finds one.
  const std::vector<std::string> search{"xdotool", "search",
                                        "--all",   "--onlyvisible",
                                        "--pid",   std::to_string(launcher.pid()),
                                        "--name",  "^KelmoLauncher$"};
  // A loaded machine can take a while to start GTK and map the window; each look is a search.
  const bool shown = WaitUntil(
      [&] { return RunAndWait(search, dir / "xdotool.log", std::chrono::seconds(5)) == 0; },
      std::chrono::seconds(45), std::chrono::milliseconds(200));
  EXPECT_TRUE(shown) << ReadFileBytes(dir / "launcher.log");
  const int status = launcher.Stop(SIGTERM);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << status << " " << ReadFileBytes(dir / "launcher.log");
  // After SIGTERM the same search must find nothing, showing the window went away with the
  // process.
  EXPECT_NE(RunAndWait(search, dir / "xdotool.log", std::chrono::seconds(5)), 0)
      << ReadFileBytes(dir / "xdotool.log");
}

}  // namespace
}  // namespace mdtest
