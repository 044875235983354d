// The Run value of the launcher: written and read back as an executable path.
#include "util/run_key.h"

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "tests/support/temp_world.h"
#include "util/text_util.h"

namespace {

TEST(RunKeyTest, ReadsTheExecutableOfTheCommand) {
  mdtest::TempWorld world;
  struct Case {
    std::wstring stored;
    std::wstring executable;
  } cases[] = {
      {L"D:\\凯摩网络\\KelmoLauncher.exe -autorun", L"D:\\凯摩网络\\KelmoLauncher.exe"},
      {L"  C:\\k\\l.exe  ", L"C:\\k\\l.exe"},
      // A quoted path keeps its blanks.
      {L"\"D:\\Program Files\\Kelmo\\KelmoLauncher.exe\" -autorun",
       L"D:\\Program Files\\Kelmo\\KelmoLauncher.exe"},
      {L"\"C:\\unterminated quote.exe", L"C:\\unterminated quote.exe"},
      {L"C:\\x\"y\".exe /a", L"C:\\xy.exe"},
      {L"", L""},
      {std::wstring(255, L'x'), std::wstring(255, L'x')},  // 512 bytes with the terminator
      {std::wstring(256, L'x'), L""},                      // does not fit the buffer
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(util::WriteRunValue(L"KelmoNet-Launcher", c.stored));
    EXPECT_EQ(util::ReadRunCommand(L"KelmoNet-Launcher"), c.executable)
        << util::WideToUtf8(c.stored);
  }
  EXPECT_EQ(platform::RegGetString(platform::RegRoot::CurrentUser, util::kRunKeyPath,
                                   L"KelmoNet-Launcher"),
            std::wstring(256, L'x'));

  EXPECT_EQ(util::ReadRunCommand(L"Missing"), L"");
  ASSERT_TRUE(
      platform::RegSetDword(platform::RegRoot::CurrentUser, util::kRunKeyPath, L"Number", 5));
  EXPECT_EQ(util::ReadRunCommand(L"Number"), L"");
}

}  // namespace
