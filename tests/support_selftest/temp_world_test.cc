#include "tests/support/temp_world.h"
#include "tests/support/temp_dir.h"
#include "tests/support/wait_until.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

namespace mdtest {
namespace {

TEST(TempWorldTest, PointsTheRootVariableAtAWineLikeLayoutAndRestoresIt) {
  setenv("MINI_DOWNLOADER_ROOT", "/previous/root", 1);
  std::filesystem::path root;
  {
    TempWorld world;
    root = world.root();
    ASSERT_STREQ(getenv("MINI_DOWNLOADER_ROOT"), root.c_str());
    EXPECT_EQ(std::filesystem::read_symlink(root / "dosdevices" / "c:"), root / "drive_c");
    EXPECT_EQ(std::filesystem::read_symlink(root / "dosdevices" / "z:"), "/");
    EXPECT_TRUE(std::filesystem::is_directory(root / "drive_c"));
  }
  EXPECT_STREQ(getenv("MINI_DOWNLOADER_ROOT"), "/previous/root");
  EXPECT_FALSE(std::filesystem::exists(root));

  unsetenv("MINI_DOWNLOADER_ROOT");
  { TempWorld world; }
  EXPECT_EQ(getenv("MINI_DOWNLOADER_ROOT"), nullptr);
}

TEST(TempWorldTest, MapsDrivesAndTranslatesPaths) {
  TempWorld world(TempWorld::Options{.map_z_to_host_root = false});
  EXPECT_FALSE(world.DriveTarget('z'));
  const auto d = world.MakeDrive('D');
  EXPECT_EQ(std::filesystem::read_symlink(world.root() / "dosdevices" / "d:"), d);

  EXPECT_EQ(world.HostPath(L"d:\\Games\\\x4e2d\\a.txt"), d / "Games" / "\xe4\xb8\xad" / "a.txt");
  EXPECT_EQ(world.HostPath(L"C:\\"), world.root() / "drive_c");
  EXPECT_FALSE(world.HostPath(L"e:\\x"));
  EXPECT_FALSE(world.HostPath(L"\\\\server\\share"));

  world.MapDrive('d', world.scratch() / "elsewhere");  // a missing target is still a mapping
  EXPECT_EQ(world.DriveTarget('d'), world.scratch() / "elsewhere");
  world.UnmapDrive('d');
  EXPECT_FALSE(world.DriveTarget('d'));
}

TEST(TempWorldTest, RemovesReadOnlyDirectoriesItHolds) {
  std::filesystem::path root;
  {
    TempWorld world;
    root = world.root();
    const auto locked = world.MakeDrive('e') / "locked";
    std::filesystem::create_directories(locked / "inner");
    std::filesystem::permissions(
        locked, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  }
  EXPECT_FALSE(std::filesystem::exists(root.parent_path()));
}

}  // namespace
}  // namespace mdtest

namespace mdtest {
namespace {

// Code under test may end the process with exit(); its temporary directories still go, and a
// forked child that exits leaves its parent's directories alone.
TEST(TempDirTest, ExitRemovesOnlyTheExitingProcesssDirectories) {
  TempDir parent_dir;
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    TempDir child_dir;
    const std::string path = child_dir.path().string();
    if (write(fds[1], path.data(), path.size()) < 0) _exit(2);
    exit(0);  // no destructors for child_dir
  }
  close(fds[1]);
  char buffer[512];
  const ssize_t n = read(fds[0], buffer, sizeof buffer);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_GT(n, 0);
  EXPECT_FALSE(std::filesystem::exists(std::string(buffer, static_cast<size_t>(n))));
  EXPECT_TRUE(std::filesystem::is_directory(parent_dir.path()));
}

// A program a test left running from inside its directory (a launcher the program under test
// started detached, say) ends with the directory; one running from elsewhere is left alone.
TEST(TempDirTest, EndsProgramsStillRunningFromInside) {
  const std::string loop = "#!/bin/sh\nwhile :; do sleep 1; done\n";
  TempDir outside;
  const std::filesystem::path outside_script = outside / "other.exe";
  WriteFileBytes(outside_script, loop);
  chmod(outside_script.c_str(), 0700);
  auto start = [](const std::filesystem::path& script) {
    const pid_t pid = fork();
    if (pid == 0) {
      execl(script.c_str(), script.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    return pid;
  };

  pid_t inside_pid = -1;
  const pid_t outside_pid = start(outside_script);
  {
    TempDir dir;
    const std::filesystem::path script = dir / "bin" / "KelmoLauncher.exe";
    WriteFileBytes(script, loop);
    chmod(script.c_str(), 0700);
    inside_pid = start(script);
    // Wait until the interpreter runs the script, so the sweep sees what a test would leave.
    WaitUntil([&] {
      return ReadFileBytes("/proc/" + std::to_string(inside_pid) + "/cmdline")
                 .find("KelmoLauncher.exe") != std::string::npos;
    });
  }

  int status = 0;
  pid_t waited = 0;
  WaitUntil([&] {
    waited = waitpid(inside_pid, &status, WNOHANG);
    return waited != 0;
  });
  if (waited == 0) kill(inside_pid, SIGKILL);
  ASSERT_EQ(waited, inside_pid) << "the program inside was left running";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  EXPECT_EQ(waitpid(outside_pid, &status, WNOHANG), 0) << "the outside program was ended";
  kill(outside_pid, SIGKILL);
  waitpid(outside_pid, &status, 0);
}

}  // namespace
}  // namespace mdtest
