// Log lines written while the process destroys its statics reach the log file: the loggers
// outlive every process-wide object built after the program started.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "logger/log_reader.h"
#include "platform/text.h"
#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"

namespace {

TEST(LoggerLifetime, LineLoggedByAServiceDestroyedAtExitIsKept) {
  mdtest::TempDir dir;
  const auto log = dir.path() / "exit.qvelog";
  ASSERT_EQ(mdtest::RunAndWait({LOGGER_EXIT_PROBE_PATH, log.string()}, dir.path() / "out.txt"), 0)
      << mdtest::ReadFileBytes(dir.path() / "out.txt");

  const std::string bytes = mdtest::ReadFileBytes(log);
  LogReader reader(bytes);
  std::vector<std::string> lines;
  std::wstring line;
  while (reader.Next(&line)) lines.push_back(platform::WideToUtf8(line));
  EXPECT_FALSE(reader.failed()) << reader.error();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].ends_with("]running\r\n")) << lines[0];
  EXPECT_TRUE(lines[1].ends_with("]closing 7\r\n")) << lines[1];
}

}  // namespace
