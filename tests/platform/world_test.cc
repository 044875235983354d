/*
 * Tests the mapping between Windows paths and host paths inside a world root, where drive letters
 * appear under dosdevices, drive C is the drive_c directory and Z maps to the host's root. A fresh
 * root gets its default drives on first use, and the fixture's world lets tests add, map and unmap
 * drives. ToHostPath normalises, resolves relative paths from the process's current directory and
 * matches existing names regardless of case; ToWindowsPath picks the drive whose target is the
 * longest prefix. Failures are reported through GetLastError with Windows error codes.
 */
#include "platform/world.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>

#include "platform/last_error.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_world.h"

namespace platform {
namespace {

namespace fs = std::filesystem;

TEST(World, AFreshRootGetsTheDefaultDrives) {
  mdtest::TempDir dir("mdfresh");
  const fs::path root = dir / "nested/root";
  // The environment variable is saved so that the end of the test can restore or remove it;
  // otherwise later tests would see this temporary root.
  const char* old = getenv(kWorldRootEnv);
  const std::string saved = old ? old : "";
  setenv(kWorldRootEnv, root.c_str(), 1);

  EXPECT_EQ(WorldRoot(), root);
  // The nested root did not exist before; calling WorldRoot is what creates the drive link and
  // drive_c.
  EXPECT_TRUE(fs::is_symlink(root / "dosdevices/c:"));
  EXPECT_TRUE(fs::is_directory(root / "drive_c"));
  EXPECT_EQ(LogicalDrives(), (std::vector<wchar_t>{L'C', L'Z'}));
  // Bit n stands for the letter 'A' + n: C is bit 2 (4) and Z is bit 25 (33554432), so the mask is
  // 33554436.
  EXPECT_EQ(LogicalDriveMask(), (1u << 2) | (1u << 25));
  EXPECT_EQ(ToHostPath(L"C:\\x"), (root / "drive_c/x").string());

  if (old) setenv(kWorldRootEnv, saved.c_str(), 1);
  else unsetenv(kWorldRootEnv);
}

class WorldTest : public ::testing::Test {
 protected:
  // Builds the host path that a C: path is expected to map to.
  std::string C(const std::string& rest) { return (world_.root() / "drive_c" / rest).string(); }
  mdtest::TempWorld world_;
};

TEST_F(WorldTest, MapsWindowsPathsToHostPaths) {
  const struct {
    std::wstring windows;
    std::string host;
  } cases[] = {
      {L"C:\\a\\b.txt", C("a/b.txt")},
      {L"c:/a//b.txt", C("a/b.txt")},        // drive letter case, slashes, doubles
      {L"C:\\a\\.\\..\\..\\..\\b", C("b")},  // ".." never leaves the drive
      {L"C:\\dir.\\name ", C("dir/name")},   // trailing dots and blanks are dropped
      {L"\\\\?\\C:\\long\\form", C("long/form")},
      {L"Z:\\etc\\hosts", "/etc/hosts"},
      {L"Z:\\", "/"},
  };
  for (const auto& c : cases) EXPECT_EQ(ToHostPath(c.windows), c.host);
  // A bare drive letter maps to the drive's root directory.
  EXPECT_EQ(ToHostPath(L"C:"), (world_.root() / "drive_c").string());
}

TEST_F(WorldTest, RelativeAndRootedPathsStartFromTheCurrentDirectory) {
  fs::create_directories(C("work/dir"));
  const fs::path saved = fs::current_path();
  // This changes the process's current directory, which relative paths resolve against; it is
  // restored at the end.
  fs::current_path(C("work/dir"));
  EXPECT_EQ(ToHostPath(L"x\\y.txt"), C("work/dir/x/y.txt"));
  EXPECT_EQ(ToHostPath(L"..\\z"), C("work/z"));
  // A path rooted with a backslash but with no drive takes the current directory's drive, C, and
  // starts at its root.
  EXPECT_EQ(ToHostPath(L"\\rooted"), C("rooted"));
  // The host-to-Windows direction also resolves a relative path from the current directory.
  EXPECT_EQ(ToWindowsPath("rel/a"), L"C:\\work\\dir\\rel\\a");
  fs::current_path(saved);
}

TEST_F(WorldTest, RefusesNetworkPathsUnmappedDrivesAndBadNames) {
  // With Z unmapped, Z:\etc is expected to fail like any unmapped drive.
  world_.UnmapDrive('z');
  const struct {
    std::wstring windows;
    uint32_t error;
  } cases[] = {
      {L"\\\\server\\share\\file", kErrorBadNetpath},
      {L"//server/share", kErrorBadNetpath},
      {L"\\\\.\\PhysicalDrive0", kErrorBadNetpath},
      {L"Q:\\anything", kErrorPathNotFound},
      {L"Z:\\etc", kErrorPathNotFound},
      {L"", kErrorPathNotFound},
      {L"C:\\a|b", kErrorInvalidName},
      {L"C:\\what?", kErrorInvalidName},
      {L"1:\\x", kErrorInvalidName},
  };
  for (const auto& c : cases) {
    SetLastError(0);
    // Each case must fail with its specific code, and the code is cleared first so a previous case
    // cannot supply it.
    EXPECT_FALSE(ToHostPath(c.windows).has_value());
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST_F(WorldTest, FindsExistingNamesWithoutRegardToCase) {
  fs::create_directories(C("凯摩网络/Sub"));
  // The existing directory keeps its real case "Sub"; the name that does not exist yet keeps the
  // case given.
  EXPECT_EQ(ToHostPath(L"C:\\凯摩网络\\SUB\\new.txt"), C("凯摩网络/Sub/new.txt"));
  EXPECT_EQ(ToHostPath(L"c:\\凯摩网络\\sub"), C("凯摩网络/Sub"));
}

TEST_F(WorldTest, MapsHostPathsBackThroughTheLongestDrive) {
  const fs::path d = world_.MakeDrive('d');
  fs::create_directories(d / "凯摩网络");
  EXPECT_EQ(ToWindowsPath((d / "凯摩网络/x.exe").string()), L"D:\\凯摩网络\\x.exe");
  EXPECT_EQ(ToWindowsPath(d.string()), L"D:\\");
  // Paths under drive_c also lie under Z's target "/", so the longer C prefix must win.
  EXPECT_EQ(ToWindowsPath(C("users")), L"C:\\users");
  EXPECT_EQ(ToWindowsPath("/etc/hosts"), L"Z:\\etc\\hosts");
  // Round trip of what the host gives back.
  EXPECT_EQ(ToHostPath(ToWindowsPath((d / "凯摩网络").string())), (d / "凯摩网络").string());

  world_.UnmapDrive('z');
  // With Z unmapped no drive contains /etc/hosts, and the result is an empty string.
  EXPECT_EQ(ToWindowsPath("/etc/hosts"), L"");
}

TEST_F(WorldTest, ReportsDrivesAndFreeSpace) {
  world_.MakeDrive('e');
  EXPECT_EQ(LogicalDrives(), (std::vector<wchar_t>{L'C', L'E', L'Z'}));
  EXPECT_EQ(GetDriveType(L"E:\\"), DriveType::kFixed);
  EXPECT_EQ(GetDriveType(L"Q:\\"), DriveType::kNoRootDir);
  // The link target does not exist, so drive F must report kNoRootDir rather than kFixed.
  world_.MapDrive('f', world_.scratch() / "not-there");  // a link to nothing is no usable drive
  EXPECT_EQ(GetDriveType(L"f:"), DriveType::kNoRootDir);
  world_.UnmapDrive('f');

  uint64_t free_bytes = 0, total = 0;
  // A bare "C:" is accepted as the drive's root.
  ASSERT_TRUE(DiskFreeSpace(L"C:", &free_bytes, &total));
  EXPECT_GT(total, 0u);
  EXPECT_LE(free_bytes, total);

  SetLastError(0);
  EXPECT_FALSE(DiskFreeSpace(L"Q:\\", &free_bytes, &total));
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
  // The total pointer may be null when only the free space is wanted.
  EXPECT_FALSE(DiskFreeSpace(L"\\\\server\\share\\", &free_bytes, nullptr));
  EXPECT_EQ(GetLastError(), kErrorBadNetpath);
  EXPECT_FALSE(DiskFreeSpace(L"C:\\no\\such\\dir", &free_bytes, nullptr));
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
}

TEST_F(WorldTest, ModuleFileNameIsTheExecutableAsAWindowsPath) {
  const std::wstring module = ModuleFileName();
  ASSERT_GE(module.size(), 3u);
  EXPECT_EQ(module.substr(1, 2), L":\\");
  // The module name maps back to the host executable that /proc/self/exe points to.
  EXPECT_EQ(ToHostPath(module), fs::read_symlink("/proc/self/exe").string());

  SetModuleFileNameForTesting(L"C:\\Program Files\\x\\setup.exe");
  EXPECT_EQ(ModuleFileName(), L"C:\\Program Files\\x\\setup.exe");
  // An empty override restores the real module name.
  SetModuleFileNameForTesting(L"");
  EXPECT_EQ(ModuleFileName(), module);
}

}  // namespace
}  // namespace platform
