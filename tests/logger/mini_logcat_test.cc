// The support tool reads what the writer wrote, and stops at a damaged record after printing the
// lines before it.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "logger/file_logger.h"
#include "tests/support/temp_dir.h"

namespace {

std::string ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct ToolRun {
  int status = -1;
  std::string out;
  std::string err;
};

ToolRun Logcat(const mdtest::TempDir& dir, const std::string& args) {
  const auto out = dir.path() / "stdout.txt";
  const auto err = dir.path() / "stderr.txt";
  const std::string command = std::string("'") + MINI_LOGCAT_PATH + "' " + args + " >'" +
                              out.string() + "' 2>'" + err.string() + "'";
  const int raw = std::system(command.c_str());
  ToolRun run;
  run.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  run.out = ReadAll(out);
  run.err = ReadAll(err);
  return run;
}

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
  ToolRun whole = Logcat(dir, "'" + log.string() + "'");
  EXPECT_EQ(whole.status, 0) << whole.err;
  EXPECT_EQ(whole.err, "");
  const auto first_end = whole.out.find('\n');
  ASSERT_NE(first_end, std::string::npos);
  EXPECT_TRUE(whole.out.substr(0, first_end).ends_with("]第一行 1")) << whole.out;
  EXPECT_TRUE(whole.out.ends_with("]second\n")) << whole.out;
  EXPECT_EQ(whole.out.find('\r'), std::string::npos);

  const size_t intact = std::filesystem::file_size(log);
  std::ofstream(log, std::ios::binary | std::ios::app) << std::string("\x40\x00\x00\x00" "ab", 6);
  ToolRun cut = Logcat(dir, "'" + log.string() + "'");
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.out, whole.out);
  EXPECT_NE(cut.err.find("byte offset " + std::to_string(intact)), std::string::npos) << cut.err;

  EXPECT_NE(Logcat(dir, "'" + (dir.path() / "missing").string() + "'").status, 0);
  EXPECT_EQ(Logcat(dir, "").status, 2);
}

}  // namespace
