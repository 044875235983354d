// The stream a transfer writes one block through: opening never creates or truncates the data
// file, writes land at the block's offset, and every failure carries its error pair.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/error_pair.h"
#include "peer/download_file_io.h"
#include "tests/download/engine_fixture.h"
#include "tests/support/temp_dir.h"

namespace dltest {
namespace {

namespace fs = std::filesystem;

using DownloadEngineFileIoTest = EngineTest;

TEST_F(DownloadEngineFileIoTest, OpensAtTheOffsetWithoutTruncating) {
  struct Case {
    const char* name;
    std::string before;
    int64_t offset;
    std::string after;
  };
  const Case cases[] = {
      {"empty-at-offset.kxdt", "", 2, std::string("\0\0abc", 5)},
      {"existing.kxdt", "0123456789", 4, "0123abc789"},
      {"existing-start.kxdt", "0123456789", 0, "abc3456789"},
  };
  for (const Case& c : cases) {
    std::ofstream(HostPath(c.name), std::ios::binary) << c.before;
    CKXDownloadFileIO io;
    ASSERT_TRUE(io.open(WindowsPath(c.name), c.offset)) << c.name;
    EXPECT_EQ(io.Write("abc", 3), 3) << c.name;
    io.Reset();
    EXPECT_EQ(mdtest::ReadFileBytes(HostPath(c.name)), c.after) << c.name;
  }
}

TEST_F(DownloadEngineFileIoTest, FailuresCarryTheirErrorPair) {
  CKXDownloadFileIO io;
  EXPECT_EQ(io.Write("x", 1), -1);  // before open
  EXPECT_EQ(io.GetStreamError(), (ErrorPair{kEtUser, 2001}));

  EXPECT_FALSE(io.open(WindowsPath("no-such-dir\\f.kxdt"), 0));
  EXPECT_EQ(io.GetStreamError(), (ErrorPair{kEtSys, 3}));  // path not found
  EXPECT_FALSE(fs::exists(HostPath("no-such-dir")));

  // A data file removed while its task runs is not silently replaced by an empty one.
  EXPECT_FALSE(io.open(WindowsPath("f.kxdt"), 0));
  EXPECT_EQ(io.GetStreamError(), (ErrorPair{kEtSys, 2}));
  EXPECT_FALSE(fs::exists(HostPath("f.kxdt")));

  std::ofstream(HostPath("f.kxdt"), std::ios::binary) << "data";
  ASSERT_TRUE(io.open(WindowsPath("f.kxdt"), 0));
  io.Reset();
  EXPECT_EQ(io.Write("x", 1), -1);  // after reset
  EXPECT_EQ(io.GetStreamError(), (ErrorPair{kEtUser, 2001}));
}

}  // namespace
}  // namespace dltest
