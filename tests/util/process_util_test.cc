// Finding, stopping and starting the launcher's processes.
#include "util/process_util.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "platform/last_error.h"
#include "platform/process.h"
#include "platform/text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_world.h"
#include "tests/support/wait_until.h"

namespace fs = std::filesystem;

namespace {

class ProcessUtilTest : public ::testing::Test {
 protected:
  void Script(const std::string& relative, const std::string& body) {
    mdtest::WriteFileBytes(drive_ / relative, "#!/bin/sh\n" + body);
  }
  // A script body that waits until it is killed without starting a child: a child the shell has
  // forked is, until it execs, a copy of the shell that runs the script, and would be counted
  // as one more process of that name. Opening a FIFO no one writes to blocks for good.
  std::string WaitForever() {
    const fs::path fifo = world_.scratch() / "hold.fifo";
    if (!fs::exists(fifo)) ::mkfifo(fifo.c_str(), 0600);
    return "read hold < '" + fifo.string() + "'\n";
  }
  std::optional<platform::ProcessHandle> Start(const std::wstring& path) {
    return platform::CreateProcess(path, L"", L"");
  }

  mdtest::TempWorld world_;
  fs::path drive_ = world_.MakeDrive('d');
};

TEST_F(ProcessUtilTest, FindsAndKillsTheLauncher) {
  Script("Kelmo/KelmoLauncher.exe", WaitForever());
  Script("Kelmo/bin/KelmoLauncher.exe", WaitForever());
  Script("Other/other.exe", WaitForever());
  auto first = Start(L"D:\\Kelmo\\KelmoLauncher.exe");
  auto second = Start(L"D:\\Kelmo\\bin\\KelmoLauncher.exe");
  auto other = Start(L"D:\\Other\\other.exe");
  ASSERT_TRUE(first && second && other);

  uint32_t found = util::FindProcessInDirectory(L"d:/kelmo/");
  EXPECT_TRUE(found == first->pid() || found == second->pid()) << found;
  EXPECT_EQ(util::FindProcessInDirectory(L"D:\\\\Kelmo//bin\\"), second->pid());
  EXPECT_EQ(util::FindProcessInDirectory(L"D:\\Nothing"), 0u);

  EXPECT_EQ(util::KillProcessesByName(L"KELMOLAUNCHER.exe"), 2);
  EXPECT_TRUE(first->Wait(5000, nullptr));
  EXPECT_TRUE(second->Wait(5000, nullptr));
  EXPECT_FALSE(other->Wait(0, nullptr));  // a different name is left alone
  EXPECT_EQ(util::FindProcessInDirectory(L"D:\\Kelmo"), 0u);
  EXPECT_EQ(util::KillProcessesByName(L"KelmoLauncher.exe"), 0);
  other->Terminate(0);
}

TEST_F(ProcessUtilTest, RunProcessWaitsOnlyWhenAsked) {
  Script("pkg/setup.exe", "sleep 0.3\necho done > \"$1\"\n");
  const fs::path waited = world_.scratch() / "waited.txt";
  const fs::path detached = world_.scratch() / "detached.txt";
  auto command = [](const fs::path& marker) {
    return L"setup.exe \"" + platform::Utf8ToWide(marker.string()) + L"\"";
  };

  EXPECT_EQ(util::RunProcessAndWait(L"D:\\pkg\\setup.exe", command(waited)), 0u);
  EXPECT_TRUE(fs::exists(waited));

  EXPECT_EQ(util::RunProcess(L"D:\\pkg\\setup.exe", command(detached)), 0u);
  EXPECT_FALSE(fs::exists(detached));
  EXPECT_TRUE(mdtest::WaitUntil([&] { return fs::exists(detached); }));

  EXPECT_EQ(util::RunProcess(L"D:\\pkg\\missing.exe", L""), platform::kErrorFileNotFound);
  EXPECT_EQ(util::RunProcessAndWait(L"", L""), platform::kErrorInvalidParameter);
}

}  // namespace
