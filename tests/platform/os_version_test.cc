/*
 * Checks the reported Windows version, which comes from the environment variable named by
 * kOsVersionEnv, and the special folders created on drive C of a temporary world. With the
 * variable unset, the answer is 10.0 workstation on an x64 machine under WOW64. A string of
 * major.minor[.build] followed by tokens overrides fields, and any malformed string falls back to
 * the default as a whole. GetReportedOsVersion caps what it reports at 6.2.
 */
#include "platform/os_version.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "platform/special_folders.h"
#include "platform/world.h"
#include "tests/support/temp_world.h"

namespace platform {
namespace {

// Sets MINI_DOWNLOADER_OS_VERSION for one scope.
class ScopedOsVersion {
 public:
  // Overwrites any value left by an earlier scope.
  explicit ScopedOsVersion(const char* value) { setenv(kOsVersionEnv, value, 1); }
  // Unsetting on scope exit keeps later cases and tests on the default.
  ~ScopedOsVersion() { unsetenv(kOsVersionEnv); }
};

TEST(OsVersion, DefaultsToWindows10AndTakesTheOverride) {
  unsetenv(kOsVersionEnv);
  OsVersion v = GetOsVersion();
  EXPECT_EQ(v.major, 10u);
  EXPECT_EQ(v.minor, 0u);
  EXPECT_TRUE(v.workstation);
  EXPECT_TRUE(IsWow64Process());

  // Tokens ignore case: "sp1" sets the service pack, "server" clears workstation, "r2" sets
  // server_r2, "9x" clears nt and "x86" clears x64. Build is 0 when only major.minor is given, but
  // the default has 19045.
  const struct {
    const char* env;
    uint32_t major, minor, build;
    bool workstation;
    uint16_t sp;
    bool nt, x64, r2;
  } cases[] = {
      {"6.1.7601 sp1", 6, 1, 7601, true, 1, true, true, false},
      {"6.3.9600 Server", 6, 3, 9600, false, 0, true, true, false},
      {"5.2.3790 server r2", 5, 2, 3790, false, 0, true, true, true},
      {"4.0 9x", 4, 0, 0, true, 0, false, true, false},
      {"10.0 x86", 10, 0, 0, true, 0, true, false, false},
      {"banana", 10, 0, 19045, true, 0, true, true, false},  // malformed: the default
      {"6.1.x", 10, 0, 19045, true, 0, true, true, false},
      {"6.1 sp", 10, 0, 19045, true, 0, true, true, false},
  };
  for (const auto& c : cases) {
    ScopedOsVersion env(c.env);
    v = GetOsVersion();
    EXPECT_EQ(v.major, c.major) << c.env;
    EXPECT_EQ(v.minor, c.minor) << c.env;
    EXPECT_EQ(v.build, c.build) << c.env;
    EXPECT_EQ(v.workstation, c.workstation) << c.env;
    EXPECT_EQ(v.service_pack_major, c.sp) << c.env;
    EXPECT_EQ(v.nt_platform, c.nt) << c.env;
    EXPECT_EQ(v.x64_processor, c.x64) << c.env;
    EXPECT_EQ(v.server_r2, c.r2) << c.env;
  }
  // Extra spaces are ignored, and the service pack also appears as text.
  ScopedOsVersion sp(" 6.1.7601  SP1 ");
  EXPECT_EQ(GetOsVersion().service_pack, L"Service Pack 1");
}

TEST(OsVersion, TheLegacyQueryStopsAtWindows8) {
  {
    ScopedOsVersion env("10.0.19045");
    // Anything newer than 6.2, here 10.0, is reported as 6.2.
    const OsVersion v = GetReportedOsVersion();
    EXPECT_EQ(v.major, 6u);
    EXPECT_EQ(v.minor, 2u);
  }
  {
    ScopedOsVersion env("6.3.9600 server");
    // The cap changes only the version: the server flag survives.
    EXPECT_EQ(GetReportedOsVersion().minor, 2u);
    EXPECT_FALSE(GetReportedOsVersion().workstation);
  }
  ScopedOsVersion env("6.1.7601 sp1");
  // Versions below the cap pass through unchanged, service pack included.
  const OsVersion v = GetReportedOsVersion();
  EXPECT_EQ(v.minor, 1u);
  EXPECT_EQ(v.service_pack_major, 1);
}

TEST(SpecialFolders, ExistOnDriveCOnceAskedFor) {
  mdtest::TempWorld world;
  EXPECT_EQ(SpecialFolder(kCsidlCommonDocuments), L"C:\\users\\Public\\Documents");
  EXPECT_EQ(SpecialFolder(kCsidlCommonAppData), L"C:\\ProgramData");
  EXPECT_EQ(TempFolder(), L"C:\\windows\\temp\\");
  // A folder id that is not mapped gives an empty string.
  EXPECT_EQ(SpecialFolder(0x0005), L"");
  // Asking for a folder also creates its host directory.
  for (const char* dir : {"users/Public/Documents", "ProgramData", "windows/temp"}) {
    EXPECT_TRUE(std::filesystem::is_directory(world.root() / "drive_c" / dir)) << dir;
  }
  world.UnmapDrive('c');
  // With drive C unmapped, the lookup gives an empty string.
  EXPECT_EQ(CommonAppDataFolder(), L"");
}

}  // namespace
}  // namespace platform
