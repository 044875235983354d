// The shell's "open" verb, recorded instead of launched.
#include "platform/shell.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "platform/last_error.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_world.h"

namespace {

TEST(ShellOpenTest, HookSeesTheTargetAndDecidesTheResult) {
  std::vector<std::wstring> seen;
  bool answer = true;
  // Target and answer are captured by reference, so changing answer between calls changes what
  // ShellOpen returns.
  platform::SetShellOpenHookForTesting([&](std::wstring_view target) {
    seen.emplace_back(target);
    return answer;
  });
  EXPECT_TRUE(platform::ShellOpen(L"https://127.0.0.1:18443/agreement.html"));
  answer = false;
  EXPECT_FALSE(platform::ShellOpen(L"https://127.0.0.1/x"));
  // An empty hook restores normal behaviour for later tests.
  platform::SetShellOpenHookForTesting({});
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"https://127.0.0.1:18443/agreement.html",
                                             L"https://127.0.0.1/x"}));
}

TEST(ShellOpenTest, LogRecordsTargetsAndRefusesBadOnes) {
  mdtest::TempWorld world;
  std::filesystem::path drive = world.MakeDrive('d');
  std::filesystem::path log = world.scratch() / "shell.log";
  // With this variable set, each accepted target is appended to the log file as one line instead
  // of being opened.
  setenv("MINI_DOWNLOADER_SHELL_LOG", log.c_str(), 1);

  EXPECT_TRUE(platform::ShellOpen(L"https://127.0.0.1/用户协议"));
  // Drive paths are logged as their host paths, e.g. D:\docs\readme.html as the mapped drive
  // folder plus docs/readme.html; URLs are logged unchanged.
  EXPECT_TRUE(platform::ShellOpen(L"D:\\docs\\readme.html"));
  EXPECT_FALSE(platform::ShellOpen(L""));
  // Empty and "--help" targets are refused with kErrorInvalidParameter, and nothing is logged for
  // them.
  EXPECT_FALSE(platform::ShellOpen(L"--help"));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter);
  // A drive letter with no mapping fails with kErrorPathNotFound.
  EXPECT_FALSE(platform::ShellOpen(L"Q:\\unmapped.html"));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorPathNotFound);
  // Unset the variable so that later tests do not keep logging to this file.
  unsetenv("MINI_DOWNLOADER_SHELL_LOG");

  EXPECT_EQ(mdtest::ReadFileBytes(log),
            "https://127.0.0.1/用户协议\n" + (drive / "docs/readme.html").string() + "\n");
}

}  // namespace
