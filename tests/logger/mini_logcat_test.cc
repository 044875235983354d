// The support tool reads what the writer wrote, and stops at a damaged record after printing the
// lines before it.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logger/file_logger.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

using mdtest::ToolRun;

// Puts the tool's own path first in argv and returns what RunTool collected: exit code, stdout and
// stderr.
ToolRun Logcat(const std::vector<std::string>& args) {
  std::vector<std::string> argv{MINI_LOGCAT_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  return mdtest::RunTool(argv);
}

// Writes two lines with a real FileLogger. The tool must print them as UTF-8 with bare line feeds,
// since no '\r' may remain.
TEST(MiniLogcat, PrintsLinesAndStopsAtADamagedRecord) {
  mdtest::TempDir dir;
  const auto log = dir.path() / "run.qvelog";
  {
    FileLogger logger;
    ASSERT_TRUE(logger.OpenHostPath(log.string()));
    logger.Log(LOG_LEVEL_INFO, L"第一行 %d", 1);
    logger.Log(LOG_LEVEL_ERRO, L"second");
    logger.Close();
  }
  ToolRun whole = Logcat({log.string()});
  EXPECT_EQ(whole.exit_code, 0) << whole.err;
  EXPECT_EQ(whole.err, "");
  const auto first_end = whole.out.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  EXPECT_TRUE(whole.out.substr(0, first_end).ends_with("]第一行 1")) << whole.out;
  EXPECT_TRUE(whole.out.ends_with("]second\n")) << whole.out;
  EXPECT_EQ(whole.out.find('\r'), std::string::npos);

  // The intact file size is the offset of the record appended next, which is the offset the tool
  // must name in its error.
  const size_t intact = std::filesystem::file_size(log);
  std::ofstream(log, std::ios::binary | std::ios::app) << std::string(
      "\x40\x00\x00\x00"
      "ab",
      6);
  // A record cut short gives exit code 1, prints exactly the earlier output, and reports the
  // offset on stderr.
  ToolRun cut = Logcat({log.string()});
  EXPECT_EQ(cut.exit_code, 1);
  EXPECT_EQ(cut.out, whole.out);
  EXPECT_NE(cut.err.find("byte offset " + std::to_string(intact)), std::string::npos) << cut.err;

  EXPECT_NE(Logcat({(dir.path() / "missing").string()}).exit_code, 0);
  // Running with no file argument exits with 2, apart from the nonzero code for a missing file.
  EXPECT_EQ(Logcat({}).exit_code, 2);
}

}  // namespace
