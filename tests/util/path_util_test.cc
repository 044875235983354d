// Path text operations and the executable directory.
#include "util/path_util.h"

#include <gtest/gtest.h>

#include "platform/world.h"
#include "tests/support/temp_world.h"
#include "util/text_util.h"

namespace {

// Mixed and repeated separators collapse to single backslashes and a trailing one is dropped.
// "C:\\" becomes "C:" with an empty parent, and a path with no separator has an empty parent. A
// leading double backslash also collapses, so "\\\\server\\share" normalises to "\\server\\share".
TEST(PathUtilTest, NormaliseParentAndLastComponent) {
  struct Case {
    const wchar_t* path;
    const wchar_t* normal;
    const wchar_t* parent;
    const wchar_t* last;
  } cases[] = {
      {L"C:/a//b\\\\\\c\\", L"C:\\a\\b\\c", L"C:\\a\\b", L"c"},
      {L"D:\\凯摩网络\\KelmoLauncher.exe", L"D:\\凯摩网络\\KelmoLauncher.exe", L"D:\\凯摩网络",
       L"KelmoLauncher.exe"},
      {L"C:\\", L"C:", L"", L"C:"},
      {L"file.txt", L"file.txt", L"", L"file.txt"},
      {L"\\\\server\\share", L"\\server\\share", L"\\server", L"share"},
      {L"", L"", L"", L""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(util::WideToUtf8(c.path));
    EXPECT_EQ(util::NormalisePath(c.path), c.normal);
    EXPECT_EQ(util::ParentDirectory(c.path), c.parent);
    EXPECT_EQ(util::LastComponent(c.path), c.last);
  }
}

// The reset comes first so a directory cached by an earlier call cannot leak in. The 600-character
// name yields an empty result and caches nothing, so the next call reads the module name again.
// After a success, later module names are ignored. The final reset leaves no cached value for
// other tests.
TEST(PathUtilTest, ExeDirectoryIsCachedOnlyOnceKnown) {
  util::ResetExeDirectoryForTesting();
  platform::SetModuleFileNameForTesting(L"Z:\\opt\\" + std::wstring(600, L'x') + L"\\mini.exe");
  EXPECT_EQ(util::ExeDirectory(), L"");  // too long: not obtained, not cached
  platform::SetModuleFileNameForTesting(L"Z:\\opt\\凯摩\\bin\\mini_downloader.exe");
  EXPECT_EQ(util::ExeDirectory(), L"Z:\\opt\\凯摩\\bin");
  platform::SetModuleFileNameForTesting(L"C:\\elsewhere\\mini_downloader.exe");
  EXPECT_EQ(util::ExeDirectory(), L"Z:\\opt\\凯摩\\bin");
  platform::SetModuleFileNameForTesting(L"");
  util::ResetExeDirectoryForTesting();
}

// An id with no mapping (0x7777) gives an empty folder, and an empty path does not exist.
TEST(PathUtilTest, SpecialFoldersAndExistence) {
  mdtest::TempWorld world;
  EXPECT_EQ(util::SpecialFolder(util::kCsidlCommonDocuments), L"C:\\users\\Public\\Documents");
  EXPECT_EQ(util::SpecialFolder(util::kCsidlCommonAppData), L"C:\\ProgramData");
  EXPECT_EQ(util::SpecialFolder(0x7777), L"");
  EXPECT_TRUE(util::PathExists(L"C:\\"));
  EXPECT_FALSE(util::PathExists(L"C:\\no\\such"));
  EXPECT_FALSE(util::PathExists(L""));
}

}  // namespace
