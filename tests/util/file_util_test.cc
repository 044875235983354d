// Directory and file helpers on a throwaway world with drive D:.
#include "util/file_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "logger/file_logger.h"
#include "logger/log_reader.h"
#include "platform/file.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_world.h"
#include "util/text_util.h"

namespace fs = std::filesystem;

namespace {

// TempWorld maps drive letters to host directories. Only D is made here, so paths on Q: exercise
// the unmapped-drive branches. Write places bytes under D:'s host directory by relative path.
class FileUtilTest : public ::testing::Test {
 protected:
  void Write(const std::string& relative, std::string_view content) {
    mdtest::WriteFileBytes(drive_ / relative, content);
  }

  mdtest::TempWorld world_;
  fs::path drive_ = world_.MakeDrive('d');
};

// Only absolute paths with a drive letter are accepted, so empty, UNC, relative and drive-less
// rooted paths fail. Both separators work, doubled and trailing separators are ignored, and
// existing directories are no error. A component that is an existing file fails, and so does an
// unmapped drive.
TEST_F(FileUtilTest, CreateDirectoriesBuildsTheChainAndRefusesBadPaths) {
  for (const wchar_t* bad : {L"", L"\\\\server\\share\\x", L"relative\\x", L"\\x\\y"}) {
    EXPECT_FALSE(util::CreateDirectories(bad)) << util::WideToUtf8(bad);
  }
  EXPECT_TRUE(util::CreateDirectories(L"D:\\a\\b/凯摩网络"));
  EXPECT_TRUE(fs::is_directory(drive_ / "a/b/凯摩网络"));
  EXPECT_TRUE(util::CreateDirectories(L"D:\\a\\\\b\\c\\"));  // existing parts, doubled separator
  EXPECT_TRUE(fs::is_directory(drive_ / "a/b/c"));

  Write("file.txt", "x");
  EXPECT_FALSE(util::CreateDirectories(L"D:\\file.txt\\sub"));
  EXPECT_FALSE(util::CreateDirectories(L"Q:\\unmapped\\x"));
}

// This path fails two levels below a file, yet it yields exactly one ERRO line. That line carries
// the full path asked for and an error code.
TEST_F(FileUtilTest, CreateDirectoriesLogsTheFirstFailure) {
  Write("file.txt", "x");
  const fs::path log = world_.scratch() / "util.log";
  ASSERT_TRUE(FileLogger::GetInstance()->OpenHostPath(log.string()));
  EXPECT_FALSE(util::CreateDirectories(L"D:\\file.txt\\sub\\deeper"));
  FileLogger::GetInstance()->Close();

  std::string bytes = mdtest::ReadFileBytes(log);
  LogReader reader(bytes);
  std::vector<std::wstring> lines;
  for (std::wstring line; reader.Next(&line);) lines.push_back(line);
  ASSERT_FALSE(reader.failed()) << reader.error();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(L"ERRO"), std::wstring::npos) << util::WideToUtf8(lines[0]);
  EXPECT_NE(lines[0].find(L"CreateDirByQv:D:\\file.txt\\sub\\deeper GetLastError 183"),
            std::wstring::npos)
      << util::WideToUtf8(lines[0]);
}

// The tree holds a read-only file and a directory symlink pointing outside it. Both must go, yet
// the file behind the link must survive, so the link is removed rather than entered.
TEST_F(FileUtilTest, DeleteTreeRemovesEverythingButFollowsNoLinks) {
  mdtest::TempDir outside("outside");
  mdtest::WriteFileBytes(outside / "keep.txt", "precious");
  Write("tree/a.txt", "a");
  Write("tree/sub/deeper/b.txt", "b");
  Write("tree/sub/ro.txt", "r");
  ASSERT_TRUE(
      platform::SetFileAttributes(L"D:\\tree\\sub\\ro.txt", platform::kFileAttributeReadOnly));
  fs::create_directory_symlink(outside.path(), drive_ / "tree/link");

  EXPECT_TRUE(util::DeleteTree(L"D:\\tree\\"));
  EXPECT_FALSE(fs::exists(drive_ / "tree"));
  EXPECT_EQ(mdtest::ReadFileBytes(outside / "keep.txt"), "precious");
  EXPECT_TRUE(util::DeleteTree(L"D:\\tree\\"));  // missing: nothing to do
}

// Each of these is a root, or becomes one once . and .. are applied. DeleteTree returns true but
// removes nothing, so keep.txt must remain.
TEST_F(FileUtilTest, DeleteTreeRefusesRoots) {
  Write("keep.txt", "k");
  for (const wchar_t* root :
       {L"\\", L"/", L"", L"D:", L"D:\\", L"D:/", L"D:\\x\\..\\", L"d:\\.\\"}) {
    EXPECT_TRUE(util::DeleteTree(root)) << util::WideToUtf8(root);
  }
  EXPECT_TRUE(fs::exists(drive_ / "keep.txt"));
}

// A missing file counts as deleted, and a retry count of zero still makes one attempt.
TEST_F(FileUtilTest, DeleteFileRetryPausesBetweenAttempts) {
  EXPECT_TRUE(util::DeleteFileRetry(L"D:\\missing.kxdt", 3));
  Write("pkg.exe", "x");
  EXPECT_TRUE(util::DeleteFileRetry(L"D:\\pkg.exe", 0));
  EXPECT_FALSE(fs::exists(drive_ / "pkg.exe"));

  // A directory can never be deleted as a file: every attempt fails.
  fs::create_directory(drive_ / "dir");
  auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(util::DeleteFileRetry(L"D:\\dir", 2));
  auto waited = std::chrono::steady_clock::now() - start;
  // With two retries the failing call must take at least 303 ms in all, but less than two seconds.
  // With zero retries no pause follows the single failure, so it ends within 50 ms.
  EXPECT_GE(waited, std::chrono::milliseconds(1 + 101 + 201));
  EXPECT_LT(waited, std::chrono::milliseconds(2000));
  start = std::chrono::steady_clock::now();
  EXPECT_FALSE(util::DeleteFileRetry(L"D:\\dir", 0));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

// The size is -1 for a missing file or an unmapped drive.
TEST_F(FileUtilTest, FileSizeFallsBackToTheDirectoryEntry) {
  Write("data.kxdt", std::string(12345, 'x'));
  EXPECT_EQ(util::FileSize(L"D:\\data.kxdt"), 12345);
  EXPECT_EQ(util::FileSize(L"D:\\missing"), -1);
  EXPECT_EQ(util::FileSize(L"Q:\\unmapped"), -1);
  // Open without sharing: the size still comes from the directory entry.
  platform::FileHandle exclusive =
      platform::CreateFile(L"D:\\data.kxdt", platform::kGenericRead | platform::kGenericWrite, 0,
                           platform::CreationDisposition::OpenExisting);
  ASSERT_TRUE(exclusive.IsValid());
  EXPECT_EQ(util::FileSize(L"D:\\data.kxdt"), 12345);
}

// CanWriteInto climbs to the nearest directory that exists, here the root of D:, and probes it
// with a file that it removes again. It creates none of the missing directories on the way.
TEST_F(FileUtilTest, CanWriteIntoTestsTheNearestExistingAncestor) {
  EXPECT_TRUE(util::CanWriteInto(L"D:\\new\\deeper"));
  EXPECT_FALSE(fs::exists(drive_ / "new"));  // nothing created on the way
  EXPECT_TRUE(fs::is_empty(drive_));         // test file removed
  EXPECT_FALSE(util::CanWriteInto(L"Q:\\unmapped"));
  EXPECT_FALSE(util::CanWriteInto(L""));
  // Permission bits do not stop the root user, so the locked-directory case runs only for other
  // users.
  if (geteuid() != 0) {
    fs::create_directory(drive_ / "locked");
    fs::permissions(drive_ / "locked", fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(util::CanWriteInto(L"D:\\locked\\sub"));
  }
}

// A valid path is a drive letter and colon, optionally followed by backslash-separated names free
// of | : / * ? " < >. Forward slashes are invalid here, although CreateDirectories accepts them.
// DriveExists needs the colon and takes a lower-case letter. FreeSpace is 0 for an unmapped drive
// or an empty path.
TEST_F(FileUtilTest, PathSyntaxAndDrives) {
  struct Case {
    const wchar_t* path;
    bool valid;
  } cases[] = {
      {L"C:", true},         {L"C:\\a\\b", true}, {L"D:\\凯摩网络\\凯摩岚途", true},
      {L"C:\\a\\", true},    {L"C:\\a|b", false}, {L"C:\\a:b", false},
      {L"C:\\a/b", false},   {L"C:\\a*", false},  {L"C:\\a?", false},
      {L"C:\\\"a\"", false}, {L"C:\\<a>", false}, {L"\\\\srv\\share", false},
      {L"CC:\\a", false},    {L"C\\a", false},    {L"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(util::IsValidPath(c.path), c.valid) << util::WideToUtf8(c.path);
  }
  EXPECT_TRUE(util::DriveExists(L"D:\\whatever\\below"));
  EXPECT_TRUE(util::DriveExists(L"d:"));
  EXPECT_FALSE(util::DriveExists(L"Q:\\x"));
  EXPECT_FALSE(util::DriveExists(L"D"));
  EXPECT_GT(util::FreeSpace(L"D:\\x\\y"), 0u);
  EXPECT_EQ(util::FreeSpace(L"Q:\\x"), 0u);
  EXPECT_EQ(util::FreeSpace(L""), 0u);
}

// A new ini file gets only the UTF-16 little-endian byte order mark FF FE. An existing file is
// left untouched and the call still succeeds, while a missing parent directory makes it fail.
TEST_F(FileUtilTest, UnicodeIniAndReadOnly) {
  EXPECT_TRUE(util::CreateUnicodeIni(L"D:\\tg.ini"));
  EXPECT_EQ(mdtest::ReadFileBytes(drive_ / "tg.ini"), "\xFF\xFE");
  Write("old.ini", "[a]\r\nb=1\r\n");
  EXPECT_TRUE(util::CreateUnicodeIni(L"D:\\old.ini"));
  EXPECT_EQ(mdtest::ReadFileBytes(drive_ / "old.ini"), "[a]\r\nb=1\r\n");
  EXPECT_FALSE(util::CreateUnicodeIni(L"D:\\no\\dir\\x.ini"));

  // The read-only attribute blocks a plain delete until ClearReadOnly removes it. Clearing a file
  // that no longer exists fails.
  ASSERT_TRUE(platform::SetFileAttributes(L"D:\\old.ini", platform::kFileAttributeReadOnly));
  EXPECT_FALSE(platform::DeleteFile(L"D:\\old.ini"));
  EXPECT_TRUE(util::ClearReadOnly(L"D:\\old.ini"));
  EXPECT_EQ(platform::GetFileAttributes(L"D:\\old.ini") & platform::kFileAttributeReadOnly, 0u);
  EXPECT_TRUE(platform::DeleteFile(L"D:\\old.ini"));
  EXPECT_FALSE(util::ClearReadOnly(L"D:\\old.ini"));
}

}  // namespace
