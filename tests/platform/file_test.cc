#include "platform/file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "platform/last_error.h"
#include "platform/text.h"
#include "tests/platform/forked_child.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_world.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using CD = CreationDisposition;

// Each test builds a fresh world_, so files left by one test never reach another; Host turns a
// drive-C-relative path such as "d/f0" into its host path.
class FileTest : public ::testing::Test {
 protected:
  fs::path Host(const std::string& rest) { return world_.root() / "drive_c" / rest; }
  // Writes host bytes directly, so setup never depends on the CreateFile under test.
  void Put(const std::string& rest, std::string_view bytes) {
    mdtest::WriteFileBytes(Host(rest), bytes);
  }
  std::string Get(const std::string& rest) { return mdtest::ReadFileBytes(Host(rest)); }

  mdtest::TempWorld world_;
};

constexpr uint32_t kRW = kGenericRead | kGenericWrite;
// Used as the second opener's share mode so that only the first opener's share mode can refuse it.
constexpr uint32_t kShareAll = kFileShareRead | kFileShareWrite | kFileShareDelete;

TEST_F(FileTest, CreationDispositionsAndTheirErrors) {
  fs::create_directories(Host("d"));
  // exists means the file holds "old" before the call, and content_after is the host content once
  // the handle is gone. For example, CreateAlways on an existing file opens, truncates to "" and
  // still reports kErrorAlreadyExists, while OpenAlways keeps "old".
  const struct {
    CD disposition;
    bool exists;
    bool opens;
    uint32_t error;
    std::string content_after;
  } cases[] = {
      {CD::CreateNew, false, true, kErrorSuccess, ""},
      {CD::CreateNew, true, false, kErrorFileExists, "old"},
      {CD::CreateAlways, false, true, kErrorSuccess, ""},
      {CD::CreateAlways, true, true, kErrorAlreadyExists, ""},
      {CD::OpenAlways, false, true, kErrorSuccess, ""},
      {CD::OpenAlways, true, true, kErrorAlreadyExists, "old"},
      {CD::OpenExisting, false, false, kErrorFileNotFound, ""},
      {CD::OpenExisting, true, true, kErrorSuccess, "old"},
      {CD::TruncateExisting, true, true, kErrorSuccess, ""},
      {CD::TruncateExisting, false, false, kErrorFileNotFound, ""},
  };
  // Each case gets its own file, d/f0 to d/f9, so a file created by one case cannot change the
  // outcome of a later one.
  int n = 0;
  for (const auto& c : cases) {
    const std::string name = "d/f" + std::to_string(n++);
    if (c.exists) Put(name, "old");
    // A non-zero sentinel makes success cases prove that CreateFile explicitly sets kErrorSuccess
    // rather than leaving the old value.
    SetLastError(12345);
    FileHandle h = CreateFile(L"C:\\" + Utf8ToWide(name), kRW, 0, c.disposition);
    EXPECT_EQ(h.IsValid(), c.opens) << name;
    EXPECT_EQ(GetLastError(), c.error) << name;
    // Replacing h with an empty handle drops the open file before Get reads the host bytes.
    h = FileHandle();
    EXPECT_EQ(Get(name), c.content_after) << name;
  }

  SetLastError(0);
  // A missing parent directory gives path-not-found, not file-not-found.
  EXPECT_FALSE(CreateFile(L"C:\\missing\\f", kRW, 0, CD::CreateAlways).IsValid());
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
  // Opening a directory as a file is refused with access denied.
  EXPECT_FALSE(CreateFile(L"C:\\d", kGenericRead, 0, CD::OpenExisting).IsValid());
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  // An unmapped drive letter counts as a missing path.
  EXPECT_FALSE(CreateFile(L"Q:\\f", kRW, 0, CD::CreateAlways).IsValid());
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
  EXPECT_FALSE(CreateFile(L"\\\\srv\\share\\f", kRW, 0, CD::CreateAlways).IsValid());
  EXPECT_EQ(GetLastError(), kErrorBadNetpath);
}

TEST_F(FileTest, ReadsWritesSeeksAndSetsTheLength) {
  // A non-ASCII name must reach the host under the same name, which Get checks at the end.
  FileHandle h = CreateFile(L"C:\\凯摩网络.kxdt", kRW, kFileShareRead, CD::CreateAlways);
  ASSERT_TRUE(h.IsValid());
  uint32_t done = 0;
  ASSERT_TRUE(WriteFile(h, "0123456789", 10, &done));
  EXPECT_EQ(done, 10u);
  int64_t pos = -1;
  // Method 1 seeks from the current position: after the 10-byte write it is 10, so -4 gives 6.
  ASSERT_TRUE(SetFilePointer(h, -4, 1, &pos));
  EXPECT_EQ(pos, 6);
  char buf[16] = {};
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &done));
  EXPECT_EQ(std::string(buf, done), "6789");
  // A read at end of file succeeds with zero bytes.
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &done));
  EXPECT_EQ(done, 0u);  // end of file

  // Positioned writes leave the position alone and may extend the file with zeros.
  ASSERT_TRUE(WriteFileAt(h, 12, "XY", 2, &done));
  // Writing 2 bytes at offset 12 of a 10-byte file gives size 14, with offsets 10 and 11 filled
  // with zeros.
  EXPECT_EQ(GetFileSize(h), 14);
  // Five bytes from offset 9 are '9', the two zero bytes, 'X' and 'Y'.
  ASSERT_TRUE(ReadFileAt(h, 9, buf, 5, &done));
  EXPECT_EQ(std::string(buf, done), std::string("9\0\0XY", 5));
  // A zero relative seek reports the position, still 10 after the read to end and the two
  // positioned calls.
  ASSERT_TRUE(SetFilePointer(h, 0, 1, &pos));
  EXPECT_EQ(pos, 10);

  // Method 0 seeks from the start, and SetEndOfFile cuts the file at that position, leaving "012".
  ASSERT_TRUE(SetFilePointer(h, 3, 0, &pos));
  ASSERT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(GetFileSize(h), 3);
  EXPECT_TRUE(FlushFileBuffers(h));
  SetLastError(0);
  // Seeking before the start fails instead of clamping to zero.
  EXPECT_FALSE(SetFilePointer(h, -10, 0, &pos));
  EXPECT_EQ(GetLastError(), kErrorNegativeSeek);
  EXPECT_TRUE(h.Close());
  EXPECT_EQ(Get("凯摩网络.kxdt"), "012");

  // A default-constructed handle is invalid, and using it reports kErrorInvalidHandle.
  FileHandle closed;
  EXPECT_FALSE(ReadFile(closed, buf, 1, &done));
  EXPECT_EQ(GetLastError(), kErrorInvalidHandle);
}

TEST_F(FileTest, SharingModesDecideWhoMayOpenTheFileAgain) {
  Put("s", "x");
  // The second open succeeds only when each side's share mode allows the other's access: a first
  // share of 0 refuses everyone, and sharing only read refuses a second writer.
  const struct {
    uint32_t first_access, first_share, second_access, second_share;
    bool second_opens;
  } cases[] = {
      {kGenericRead, 0, kGenericRead, kShareAll, false},
      {kGenericRead, kFileShareRead, kGenericRead, kFileShareRead | kFileShareWrite, true},
      {kGenericRead, kFileShareRead, kGenericWrite, kShareAll, false},
      {kRW, kFileShareRead, kGenericRead, kFileShareRead,
       false},  // the first writes, the second refuses writers
      {kRW, kFileShareRead, kGenericRead, kFileShareRead | kFileShareWrite, true},
      {kRW, kFileShareRead | kFileShareWrite, kRW, kFileShareRead | kFileShareWrite, true},
  };
  // first and second are destroyed at the end of each iteration, so every case starts with no open
  // handle.
  for (const auto& c : cases) {
    FileHandle first = CreateFile(L"C:\\s", c.first_access, c.first_share, CD::OpenExisting);
    ASSERT_TRUE(first.IsValid());
    SetLastError(0);
    FileHandle second = CreateFile(L"C:\\s", c.second_access, c.second_share, CD::OpenExisting);
    EXPECT_EQ(second.IsValid(), c.second_opens);
    if (!c.second_opens) {
      EXPECT_EQ(GetLastError(), kErrorSharingViolation);
    }
  }
  // Closing the first handle frees the file.
  EXPECT_TRUE(CreateFile(L"C:\\s", kRW, 0, CD::OpenExisting).IsValid());
}

TEST_F(FileTest, AnExclusiveHandleInAnotherProcessBlocksOpensAndDeletes) {
  Put("held", "x");
  // ready tells the parent that the child holds its handle, and release tells the child to let go;
  // this fixes the order of events across the two processes.
  int ready[2], release[2];
  ASSERT_EQ(pipe(ready), 0);
  ASSERT_EQ(pipe(release), 0);
  // The child opens with share mode 0, reports 'y' or 'n', then blocks until released. Exit codes
  // 2 and 3 tell which pipe step failed.
  platform_test::ForkedChild child([&] {
    FileHandle h = CreateFile(L"C:\\held", kRW, 0, CD::OpenExisting);
    char c = h.IsValid() ? 'y' : 'n';
    if (write(ready[1], &c, 1) != 1) return 2;
    if (read(release[0], &c, 1) != 1) return 3;
    return 0;
  });
  char c = 0;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  // Even a reader that shares everything is refused while the other process holds the file
  // exclusively.
  EXPECT_FALSE(CreateFile(L"C:\\held", kGenericRead, kShareAll, CD::OpenExisting).IsValid());
  EXPECT_EQ(GetLastError(), kErrorSharingViolation);
  EXPECT_FALSE(DeleteFile(L"C:\\held"));
  EXPECT_EQ(GetLastError(), kErrorSharingViolation);
  ASSERT_EQ(write(release[1], "g", 1), 1);
  // An exit code of 0 means the child got through both pipe steps and exited normally, so its
  // handle is gone.
  EXPECT_EQ(child.Wait(), 0);
  // The exited child leaves no sharing state behind, so an exclusive open now succeeds.
  EXPECT_TRUE(CreateFile(L"C:\\held", kGenericRead, 0, CD::OpenExisting).IsValid());
  EXPECT_TRUE(DeleteFile(L"C:\\held"));
  for (int fd : {ready[0], ready[1], release[0], release[1]}) close(fd);
}

TEST_F(FileTest, ReadOnlyFilesRefuseWritersAndDeletes) {
  Put("ro.ini", "keep");
  ASSERT_TRUE(SetFileAttributes(L"C:\\ro.ini", kFileAttributeReadOnly));
  // The attributes come back as exactly the read-only bit, with nothing added.
  EXPECT_EQ(GetFileAttributes(L"C:\\ro.ini"), kFileAttributeReadOnly);
  EXPECT_FALSE(CreateFile(L"C:\\ro.ini", kGenericWrite, 0, CD::OpenExisting).IsValid());
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  // CreateAlways would truncate, so it is refused even though only read access is asked for.
  EXPECT_FALSE(CreateFile(L"C:\\ro.ini", kGenericRead, 0, CD::CreateAlways).IsValid());
  EXPECT_FALSE(DeleteFile(L"C:\\ro.ini"));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  // Reading a read-only file still works, and its content is untouched.
  EXPECT_TRUE(CreateFile(L"C:\\ro.ini", kGenericRead, 0, CD::OpenExisting).IsValid());
  EXPECT_EQ(Get("ro.ini"), "keep");

  ASSERT_TRUE(SetFileAttributes(L"C:\\ro.ini", kFileAttributeNormal));
  EXPECT_EQ(GetFileAttributes(L"C:\\ro.ini"), kFileAttributeNormal);
  EXPECT_TRUE(DeleteFile(L"C:\\ro.ini"));
  EXPECT_FALSE(PathFileExists(L"C:\\ro.ini"));
}

TEST_F(FileTest, DeleteHonoursOpenHandlesAndReportsMissingFiles) {
  Put("open", "x");
  {
    // The handle shares read but not delete, so the delete is refused.
    FileHandle h = CreateFile(L"C:\\open", kGenericRead, kFileShareRead, CD::OpenExisting);
    EXPECT_FALSE(DeleteFile(L"C:\\open"));
    EXPECT_EQ(GetLastError(), kErrorSharingViolation);
  }
  {
    // kShareAll includes delete sharing, so the file can be deleted while this handle is open.
    FileHandle h = CreateFile(L"C:\\open", kGenericRead, kShareAll, CD::OpenExisting);
    EXPECT_TRUE(DeleteFile(L"C:\\open"));
  }
  EXPECT_FALSE(DeleteFile(L"C:\\open"));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  EXPECT_FALSE(DeleteFile(L"C:\\nodir\\open"));
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
  fs::create_directories(Host("adir"));
  // DeleteFile refuses directories with access denied.
  EXPECT_FALSE(DeleteFile(L"C:\\adir"));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
}

TEST_F(FileTest, MoveAndCopyRespectExistingTargets) {
  Put("a.kxdt", "new");
  Put("a.exe", "old");
  // MoveFile's flag means replace: with false an existing target makes it fail and stay unchanged.
  EXPECT_FALSE(MoveFile(L"C:\\a.kxdt", L"C:\\a.exe", false));
  EXPECT_EQ(GetLastError(), kErrorAlreadyExists);
  EXPECT_EQ(Get("a.exe"), "old");
  ASSERT_TRUE(MoveFile(L"C:\\a.kxdt", L"C:\\a.exe", true));
  EXPECT_EQ(Get("a.exe"), "new");
  EXPECT_FALSE(fs::exists(Host("a.kxdt")));
  // A missing source fails with file-not-found even when replacing is allowed.
  EXPECT_FALSE(MoveFile(L"C:\\a.kxdt", L"C:\\b", true));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);

  // Across file systems a file moves by copy and delete (/dev/shm is a file system of its own
  // on the machines we run on).
  struct stat shm, here;
  // The cross-file-system part runs only when /dev/shm is on a different device from drive C;
  // otherwise it is skipped without failing.
  if (stat("/dev/shm", &shm) == 0 && stat(Host("").c_str(), &here) == 0 &&
      shm.st_dev != here.st_dev) {
    // The TempDir only supplies a unique name, which is reused for a directory under /dev/shm.
    mdtest::TempDir on_shm_parent("mdshm");
    const fs::path shm_dir = fs::path("/dev/shm") / on_shm_parent.path().filename();
    fs::create_directories(shm_dir);
    world_.MapDrive('d', shm_dir);
    ASSERT_TRUE(MoveFile(L"C:\\a.exe", L"D:\\moved", false));
    EXPECT_EQ(mdtest::ReadFileBytes(shm_dir / "moved"), "new");
    EXPECT_FALSE(fs::exists(Host("a.exe")));
    fs::remove_all(shm_dir);
  }

  Put("src", "content");
  Put("dst", "x");
  ASSERT_TRUE(SetFileLastWriteTime(L"C:\\src", 132000000000000000ull));
  // CopyFile's flag has the opposite sense to MoveFile's: true means fail if the target exists,
  // which gives kErrorFileExists.
  EXPECT_FALSE(CopyFile(L"C:\\src", L"C:\\dst", true));
  EXPECT_EQ(GetLastError(), kErrorFileExists);
  ASSERT_TRUE(CopyFile(L"C:\\src", L"C:\\dst", false));
  EXPECT_EQ(Get("dst"), "content");
  uint64_t t = 0;
  ASSERT_TRUE(GetFileLastWriteTime(L"C:\\dst", &t));
  // The copy keeps the source's last write time, not the time of the copy.
  EXPECT_EQ(t, 132000000000000000ull);
  // The directory must not be empty, or the loop below would check nothing.
  EXPECT_EQ(fs::directory_iterator(Host("")) == fs::directory_iterator(), false);
  for (const auto& e : fs::directory_iterator(Host(""))) {
    EXPECT_EQ(e.path().filename().string().find(".copy"),
              std::string::npos);  // no temporaries left
  }
}

TEST_F(FileTest, DirectoriesAndTheirErrors) {
  EXPECT_TRUE(CreateDirectory(L"C:\\凯摩网络"));
  // A second create of the same directory fails with already-exists.
  EXPECT_FALSE(CreateDirectory(L"C:\\凯摩网络"));
  EXPECT_EQ(GetLastError(), kErrorAlreadyExists);
  // Intermediate directories are not created: a missing parent gives path-not-found.
  EXPECT_FALSE(CreateDirectory(L"C:\\a\\b"));
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
  EXPECT_EQ(GetFileAttributes(L"C:\\凯摩网络") & kFileAttributeDirectory, kFileAttributeDirectory);

  Put("凯摩网络/f", "x");
  EXPECT_FALSE(RemoveDirectory(L"C:\\凯摩网络"));
  EXPECT_EQ(GetLastError(), kErrorDirNotEmpty);
  // Removing a file as a directory gives kErrorDirectory.
  EXPECT_FALSE(RemoveDirectory(L"C:\\凯摩网络\\f"));
  EXPECT_EQ(GetLastError(), kErrorDirectory);
  EXPECT_TRUE(DeleteFile(L"C:\\凯摩网络\\f"));
  EXPECT_TRUE(RemoveDirectory(L"C:\\凯摩网络"));
  EXPECT_FALSE(RemoveDirectory(L"C:\\凯摩网络"));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);

  // A missing leaf gives file-not-found, while a missing directory above it (next check) gives
  // path-not-found.
  EXPECT_EQ(GetFileAttributes(L"C:\\gone"), kInvalidFileAttributes);
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  EXPECT_EQ(GetFileAttributes(L"C:\\gone\\deeper"), kInvalidFileAttributes);
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
}

TEST_F(FileTest, FindsEntriesByPattern) {
  Put("dl/a.kxdt", "12345");
  Put("dl/B.KXDT.kxmt", "1");
  Put("dl/readme", "");
  Put("dl/sub/inner", "");
  // Matching ignores case ("*.KXMT", "README"), "*.*" also matches names without a dot such as
  // readme, "?" matches exactly one character, and "readme.*" matches a name with no extension.
  // Each pattern's results come back in the same order.
  std::map<std::wstring, std::vector<std::wstring>> cases = {
      {L"*.*", {L"a.kxdt", L"B.KXDT.kxmt", L"readme", L"sub"}},
      {L"*", {L"a.kxdt", L"B.KXDT.kxmt", L"readme", L"sub"}},
      {L"*.kxdt", {L"a.kxdt"}},
      {L"*.KXMT", {L"B.KXDT.kxmt"}},
      {L"?.kxdt", {L"a.kxdt"}},
      {L"readme.*", {L"readme"}},
      {L"README", {L"readme"}},
  };
  for (const auto& [pattern, expected] : cases) {
    std::vector<std::wstring> names;
    for (const FindData& d : FindFiles(L"C:\\dl\\" + pattern)) names.push_back(d.name);
    EXPECT_EQ(names, expected);
  }
  // The directory part of the pattern ignores case too, and entries carry their size and directory
  // flag.
  const std::vector<FindData> all = FindFiles(L"C:\\DL\\*.*");
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0].size, 5u);
  EXPECT_FALSE(all[0].is_directory);
  EXPECT_TRUE(all[3].is_directory);

  // No match gives file-not-found, a missing directory gives path-not-found, and a network path
  // gives bad-netpath.
  EXPECT_TRUE(FindFiles(L"C:\\dl\\*.zip").empty());
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  EXPECT_TRUE(FindFiles(L"C:\\nodir\\*.*").empty());
  EXPECT_EQ(GetLastError(), kErrorPathNotFound);
  EXPECT_TRUE(FindFiles(L"\\\\srv\\share\\*").empty());
  EXPECT_EQ(GetLastError(), kErrorBadNetpath);
}

TEST_F(FileTest, LastWriteTimeRoundTrips) {
  Put("t", "x");
  const uint64_t when = 133000000001234500ull;  // FILETIME units, 100 ns
  ASSERT_TRUE(SetFileLastWriteTime(L"C:\\t", when));
  uint64_t got = 0;
  ASSERT_TRUE(GetFileLastWriteTime(L"C:\\t", &got));
  EXPECT_EQ(got, when);
  struct stat st;
  ASSERT_EQ(stat(Host("t").c_str(), &st), 0);
  // FILETIME counts from 1601, 11644473600 seconds before the Unix epoch: 133000000001234500 /
  // 10^7 = 13300000000 s, minus the offset gives st_mtime 1655526400.
  EXPECT_EQ(uint64_t(st.st_mtim.tv_sec), when / 10000000 - 11644473600ull);
  EXPECT_FALSE(GetFileLastWriteTime(L"C:\\none", &got));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
}

TEST_F(FileTest, BadPathsFailCleanlyEverywhere) {
  const std::wstring very_long = L"C:\\" + std::wstring(5000, L'x') + L"\\f";
  // The control-character path is split into two literals because a hex escape takes every hex
  // digit after it: written together, \x01b would be one character.
  const std::wstring bad_paths[] = {L"",
                                    very_long,
                                    L"\\\\srv\\share\\f",
                                    L"Q:\\f",
                                    L"C:\\a\x01"
                                    L"b",
                                    L"C:\\no\\such\\dir\\f"};
  for (const std::wstring& path : bad_paths) {
    SetLastError(0);
    EXPECT_FALSE(CreateFile(path, kRW, 0, CD::CreateAlways).IsValid());
    // Any non-success code passes; the exact code differs from path to path.
    EXPECT_NE(GetLastError(), kErrorSuccess);
    SetLastError(0);
    EXPECT_FALSE(DeleteFile(path));
    EXPECT_NE(GetLastError(), kErrorSuccess);
    EXPECT_FALSE(MoveFile(path, L"C:\\target", true));
    EXPECT_FALSE(CopyFile(path, L"C:\\target", false));
    EXPECT_FALSE(CreateDirectory(path));
    EXPECT_FALSE(RemoveDirectory(path));
    EXPECT_EQ(GetFileAttributes(path), kInvalidFileAttributes);
    EXPECT_FALSE(PathFileExists(path));
    if (!path.empty()) {  // an empty directory part is the current drive's root
      EXPECT_TRUE(FindFiles(path + L"\\*").empty());
    }
    SetLastError(0);
    EXPECT_FALSE(SetFileLastWriteTime(path, 132000000000000000ull));
    EXPECT_NE(GetLastError(), kErrorSuccess);
  }
  SetLastError(0);
  // The over-long path gets its own error, kErrorFilenameExcedRange.
  EXPECT_FALSE(CreateFile(very_long, kRW, 0, CD::CreateAlways).IsValid());
  EXPECT_EQ(GetLastError(), kErrorFilenameExcedRange);
  // None of the failed moves or copies may have created the target.
  EXPECT_FALSE(fs::exists(Host("target")));
}

}  // namespace
}  // namespace platform
