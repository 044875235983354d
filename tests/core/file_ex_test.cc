#include "core/file_ex.h"

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "platform/last_error.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_world.h"

namespace {

constexpr uint32_t kReadShared = 0x80A0;          // read, others read, must exist
constexpr uint32_t kOpenOrCreate = 0xB0A2;        // read/write, others read, keep content
constexpr uint32_t kOpenOrCreateShared = 0xB0C2;  // the same, others read and write

class FileExTest : public testing::Test {
 protected:
  // MakeDrive('d') returns the host directory behind drive D. Put and Get resolve names against
  // it, so a file opened as D:\name and the bytes read back refer to the same file.
  void SetUp() override { drive_ = world_.MakeDrive('d'); }

  void Put(const std::string& name, const std::string& content) {
    mdtest::WriteFileBytes(drive_ / name, content);
  }
  std::string Get(const std::string& name) { return mdtest::ReadFileBytes(drive_ / name); }

  mdtest::TempWorld world_;
  std::filesystem::path drive_;
};

TEST_F(FileExTest, OpeningAMissingFileFillsTheRecordWithoutThrowing) {
  CFileEx file;
  CFileExException record;
  EXPECT_FALSE(file.Open(L"D:\\missing.bin", kReadShared, &record));
  // A failed open fills the record with code 2 and a fixed message, not the file name. This
  // differs from the write failure checked later, whose message is the name.
  EXPECT_EQ(record.code(), 2);
  EXPECT_EQ(record.message(), L"INVALID_HANDLE_VALUE");
  EXPECT_FALSE(file.IsOpen());
  EXPECT_FALSE(file.Open(L"D:\\missing.bin", kReadShared));  // no record: still no throw
}

TEST_F(FileExTest, OpenModesKeepOrTruncateContent) {
  const struct {
    uint32_t mode;
    const char* expected;
  } cases[] = {
      {kOpenOrCreate, "0123456789"},
      {kOpenOrCreateShared, "0123456789"},
      {kReadShared, "0123456789"},
      {CFileEx::modeCreate | CFileEx::modeReadWrite, ""},
  };
  // Each case rewrites the ten bytes first, so a truncating case cannot leak an empty file into
  // the next one.
  for (const auto& c : cases) {
    Put("f.bin", "0123456789");
    {
      // The file closes when this inner scope ends, so Get below sees what the open did to the
      // content.
      CFileEx file;
      ASSERT_TRUE(file.Open(L"D:\\f.bin", c.mode)) << std::hex << c.mode;
      EXPECT_EQ(file.name(), L"D:\\f.bin");
    }
    EXPECT_EQ(Get("f.bin"), c.expected) << std::hex << c.mode;
  }
  // kOpenOrCreate also creates a file that does not exist yet.
  CFileEx created;
  ASSERT_TRUE(created.Open(L"D:\\new.bin", kOpenOrCreate));
  EXPECT_TRUE(std::filesystem::exists(drive_ / "new.bin"));
}

// The share bits decide what a second open of the same file may do.
TEST_F(FileExTest, ShareModesGovernASecondOpen) {
  Put("s.bin", "x");
  const struct {
    uint32_t first;
    uint32_t second;
    bool second_opens;
  } cases[] = {
      {kReadShared, kReadShared, true},  // both read, both let others read
      {kOpenOrCreate, CFileEx::modeRead | CFileEx::shareDenyNone, true},  // writer lets others read
      {kOpenOrCreate, kReadShared, false},    // a reader that denies writing meets a writer
      {kOpenOrCreate, kOpenOrCreate, false},  // but not write
      {kOpenOrCreateShared, kOpenOrCreateShared, true},  // others may read and write
      {CFileEx::modeRead | CFileEx::shareExclusive, kReadShared, false},
  };
  // A fresh pair of objects per iteration closes both handles before the next case opens the file
  // again.
  for (const auto& c : cases) {
    CFileEx first;
    ASSERT_TRUE(first.Open(L"D:\\s.bin", c.first));
    CFileEx second;
    CFileExException record;
    EXPECT_EQ(second.Open(L"D:\\s.bin", c.second, &record), c.second_opens)
        << std::hex << c.first << " then " << c.second;
    // Only a refused second open has its record checked; on success the record is never read.
    if (!c.second_opens) {
      EXPECT_EQ(record.code(), static_cast<int32_t>(platform::kErrorSharingViolation));
    }
  }
}

TEST_F(FileExTest, ReadWriteSeekAndLength) {
  Put("f.bin", std::string(100, 'x'));
  CFileEx file;
  ASSERT_TRUE(file.Open(L"D:\\f.bin", kOpenOrCreate));
  // Seek returns the new position measured from the start.
  EXPECT_EQ(file.Seek(10, CFileEx::begin), 10u);
  EXPECT_EQ(file.GetLength(), 100u);
  EXPECT_EQ(file.GetPosition(), 100u);  // GetLength leaves the position at the end

  char buf[8];
  // A zero-byte read returns 0 and leaves buf untouched.
  EXPECT_EQ(file.Read(buf, 0), 0u);
  EXPECT_EQ(file.Read(buf, sizeof buf), 0u);  // at the end of the file
  file.Write("", 0);
  EXPECT_EQ(file.GetLength(), 100u);

  // Four bytes back from an end of 100 is position 96. Writing six bytes overwrites four and
  // appends two, giving a length of 102.
  file.Seek(-4, CFileEx::end);
  file.Write("abcdef", 6);
  EXPECT_EQ(file.GetLength(), 102u);
  file.Seek(96, CFileEx::begin);
  // Asking for 8 bytes from 96 yields only the 6 that remain.
  ASSERT_EQ(file.Read(buf, sizeof buf), 6u);
  EXPECT_EQ(std::string(buf, 6), "abcdef");

  file.SetLength(50);
  // After SetLength the position sits at the new end, here 50.
  EXPECT_EQ(file.GetPosition(), 50u);
  EXPECT_EQ(file.GetLength(), 50u);
  file.Flush();
  file.Close();
  EXPECT_FALSE(file.IsOpen());
  // Close clears the stored name as well as the handle.
  EXPECT_EQ(file.name(), L"");
  EXPECT_EQ(std::filesystem::file_size(drive_ / "f.bin"), 50u);
}

TEST_F(FileExTest, FailuresAfterOpeningThrowWithTheSystemCode) {
  Put("ro.bin", "data");
  CFileEx file;
  ASSERT_TRUE(file.Open(L"D:\\ro.bin", kReadShared));
  try {
    file.Write("x", 1);  // opened for reading only
    ADD_FAILURE() << "no exception";
  } catch (const CFileExException& e) {
    // A failed write throws with a non-zero code, the file's name as the message, and a recorded
    // source line.
    EXPECT_NE(e.code(), 0);
    EXPECT_EQ(e.message(), L"D:\\ro.bin");  // write failures carry the file's name
    EXPECT_GT(e.line(), 0);
  }
  try {
    file.Seek(-10, CFileEx::begin);
    ADD_FAILURE() << "no exception";
  } catch (const CFileExException& e) {
    EXPECT_EQ(e.code(), static_cast<int32_t>(platform::kErrorNegativeSeek));
    // The negative-seek failure carries an empty message rather than the name.
    EXPECT_EQ(e.message(), L"");
  }
  file.Abort();
  EXPECT_FALSE(file.IsOpen());
  file.Abort();  // never throws, even when closed
  // Once aborted, GetPosition throws instead of returning a position.
  EXPECT_THROW(file.GetPosition(), CFileExException);
}

TEST_F(FileExTest, DestroyingAfterAFailedOpenDoesNothing) {
  auto file = std::make_unique<CFileEx>();
  EXPECT_FALSE(file->Open(L"D:\\nope\\missing.bin", kReadShared));
  // A failed open still keeps the name it was given, and destroying the object afterwards must not
  // throw.
  EXPECT_EQ(file->name(), L"D:\\nope\\missing.bin");
  EXPECT_FALSE(file->IsOpen());
  EXPECT_NO_THROW(file.reset());
}

TEST(IException, DescribeAndReport) {
  CFileExException e(5, L"some.file");
  e.SetLocation("x", 28);
  // Describe joins the SetLocation file and line, the code and the message as
  // [Exception]file(line): code:N errMsg:text. what() gives the same text as a narrow string.
  EXPECT_EQ(e.Describe(), L"[Exception]x(28): code:5 errMsg:some.file");
  EXPECT_STREQ(e.what(), "[Exception]x(28): code:5 errMsg:some.file");

  struct Hooked : IException {
    using IException::IException;
    bool OnReport(const std::wstring& d) override {
      seen = d;
      // Report still returns true even though this hook returns false, as checked below.
      return false;
    }
    std::wstring seen;
  } hooked(3, L"msg%s");
  hooked.SetLocation("y.cc", 1);
  EXPECT_TRUE(hooked.Report());
  // The %s in the message passes through literally, not as a format directive.
  EXPECT_EQ(hooked.seen, L"[Exception]y.cc(1): code:3 errMsg:msg%s");
}

}  // namespace
