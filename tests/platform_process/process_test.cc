// Starting, waiting for, ending and listing real processes through the platform layer.
#include "platform/process.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/last_error.h"
#include "platform/text.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_world.h"
#include "tests/support/wait_until.h"

namespace fs = std::filesystem;
using platform::CreateProcess;
using platform::ProcessHandle;

namespace {

struct SplitCase {
  const wchar_t* line;
  std::vector<std::wstring> args;
};

TEST(SplitCommandLineTest, FollowsTheWindowsArgumentRules) {
  const SplitCase cases[] = {
      {L"", {}},
      {L"   ", {}},
      {L"prog a b", {L"prog", L"a", L"b"}},
      {L"  prog \t a   b  ", {L"prog", L"a", L"b"}},
      {L"\"C:\\Program Files\\x.exe\" /S", {L"C:\\Program Files\\x.exe", L"/S"}},
      // The program name takes backslashes literally and ends at its closing quote.
      {L"\"C:\\a b\\\"x y", {L"C:\\a b\\", L"x", L"y"}},
      {L"p \"a b\" c", {L"p", L"a b", L"c"}},
      {L"p a\\b\\\\c", {L"p", L"a\\b\\\\c"}},
      {L"p a\\\"b", {L"p", L"a\"b"}},          // 2n+1 backslashes: literal quote
      {L"p a\\\\\"b c\"", {L"p", L"a\\b c"}},  // 2n backslashes: quote toggles
      {L"p \"a\"\"b\"", {L"p", L"a\"b"}},      // "" inside quotes
      {L"p \"\"", {L"p", L""}},
      {L"p \"/unpack=D:\\x\\\" /launch=off", {L"p", L"/unpack=D:\\x\" /launch=off"}},
      {L"p \"/unpack=D:\\凯摩 网络\" /launch=off",
       {L"p", L"/unpack=D:\\凯摩 网络", L"/launch=off"}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(platform::SplitCommandLine(c.line), c.args) << platform::WideToUtf8(c.line);
  }
}

class ProcessTest : public ::testing::Test {
 protected:
  // A file under drive D:, with the given mode; returns its host path.
  fs::path WriteFile(const std::string& relative, const std::string& content, mode_t mode) {
    fs::path path = drive_ / relative;
    mdtest::WriteFileBytes(path, content);
    ::chmod(path.c_str(), mode);
    return path;
  }

  fs::path CopySleeper(const std::string& relative) {
    fs::path path = drive_ / relative;
    fs::create_directories(path.parent_path());
    fs::copy_file("/bin/sleep", path, fs::copy_options::overwrite_existing);
    ::chmod(path.c_str(), 0644);  // as downloaded: no execute bit
    return path;
  }

  static mode_t Mode(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
  }

  mdtest::TempWorld world_;
  fs::path drive_ = world_.MakeDrive('d');
};

TEST_F(ProcessTest, RunsADownloadedScriptWithItsArgumentsAndWorkingDirectory) {
  fs::path setup = WriteFile("pkg/Setup.exe",
                             "#!/bin/sh\n"
                             "pwd > args.txt\n"
                             "for a in \"$@\"; do printf '[%s]\\n' \"$a\" >> args.txt; done\n"
                             "exit 7\n",
                             0644);
  fs::path sibling = WriteFile("pkg/other.exe", "#!/bin/sh\n", 0644);
  fs::create_directories(drive_ / "work");

  std::optional<ProcessHandle> process = CreateProcess(
      L"D:\\pkg\\Setup.exe", L"\"D:\\pkg\\Setup.exe\" /S \"/unpack=D:\\凯摩 网络\" /launch=off",
      L"D:\\work");
  ASSERT_TRUE(process.has_value()) << platform::GetLastError();
  uint32_t exit_code = 0;
  ASSERT_TRUE(process->Wait(10000, &exit_code));
  EXPECT_EQ(exit_code, 7u);

  std::string expected =
      fs::canonical(drive_ / "work").string() + "\n[/S]\n[/unpack=D:\\凯摩 网络]\n[/launch=off]\n";
  EXPECT_EQ(mdtest::ReadFileBytes(drive_ / "work/args.txt"), expected);
  // Only the owner's execute bit, only on the program that ran.
  EXPECT_EQ(Mode(setup), 0744u);
  EXPECT_EQ(Mode(sibling), 0644u);
}

TEST_F(ProcessTest, FindsTheProgramFromTheCommandLine) {
  WriteFile("tools/tool.exe", "#!/bin/sh\nexit 5\n", 0600);
  struct Case {
    const wchar_t* application;
    const wchar_t* command_line;
    const wchar_t* working_dir;
  } cases[] = {
      {L"", L"\"D:\\tools\\tool.exe\" x", L""},
      {L"", L"tool x", L"D:\\tools"},    // relative to the working directory, ".exe" added
      {L"D:/tools/TOOL.EXE", L"", L""},  // slashes and case as Windows accepts them
  };
  for (const Case& c : cases) {
    std::optional<ProcessHandle> process =
        CreateProcess(c.application, c.command_line, c.working_dir);
    ASSERT_TRUE(process.has_value())
        << platform::WideToUtf8(c.command_line) << " error " << platform::GetLastError();
    uint32_t exit_code = 0;
    ASSERT_TRUE(process->Wait(10000, &exit_code));
    EXPECT_EQ(exit_code, 5u);
  }
}

TEST_F(ProcessTest, ReportsWhyAProgramCannotStart) {
  WriteFile("pkg/windows.exe", std::string("MZ\x90\0\3\0\0\0", 8), 0755);
  WriteFile("pkg/ok.exe", "#!/bin/sh\nexit 0\n", 0755);
  struct Case {
    const wchar_t* application;
    const wchar_t* command_line;
    const wchar_t* working_dir;
    uint32_t error;
  } cases[] = {
      {L"D:\\pkg\\missing.exe", L"", L"", platform::kErrorFileNotFound},
      {L"D:\\pkg\\windows.exe", L"", L"", platform::kErrorBadExeFormat},
      {L"D:\\pkg", L"", L"", platform::kErrorAccessDenied},
      {L"Q:\\pkg\\ok.exe", L"", L"", platform::kErrorPathNotFound},
      {L"\\\\server\\share\\ok.exe", L"", L"", platform::kErrorBadNetpath},
      {L"D:\\pkg\\ok.exe", L"", L"D:\\no such dir", platform::kErrorDirectory},
      {L"", L"", L"", platform::kErrorInvalidParameter},
  };
  for (const Case& c : cases) {
    platform::SetLastError(0);
    EXPECT_FALSE(CreateProcess(c.application, c.command_line, c.working_dir).has_value())
        << platform::WideToUtf8(c.application);
    EXPECT_EQ(platform::GetLastError(), c.error) << platform::WideToUtf8(c.application);
  }
}

TEST_F(ProcessTest, WaitTimesOutAndTerminateSetsTheExitCode) {
  CopySleeper("bin/Sleeper.exe");
  std::optional<ProcessHandle> process = CreateProcess(L"", L"D:\\bin\\Sleeper.exe 30", L"");
  ASSERT_TRUE(process.has_value()) << platform::GetLastError();

  uint32_t exit_code = 99;
  EXPECT_FALSE(process->Wait(50, &exit_code));
  EXPECT_EQ(platform::GetLastError(), platform::kErrorTimeout);
  EXPECT_EQ(exit_code, 99u);

  ASSERT_TRUE(process->Terminate(42));
  ASSERT_TRUE(process->Wait(5000, &exit_code));
  EXPECT_EQ(exit_code, 42u);
  EXPECT_EQ(::kill(static_cast<pid_t>(process->pid()), 0), -1);  // reaped, not a zombie
  EXPECT_FALSE(process->Terminate(1));
}

TEST_F(ProcessTest, ExitStatusOfSignalledProcesses) {
  WriteFile("pkg/self_kill.exe", "#!/bin/sh\nkill -TERM $$\nsleep 5\n", 0700);
  std::optional<ProcessHandle> process = CreateProcess(L"D:\\pkg\\self_kill.exe", L"", L"");
  ASSERT_TRUE(process.has_value());
  uint32_t exit_code = 0;
  ASSERT_TRUE(process->Wait(platform::kInfiniteWait, &exit_code));
  EXPECT_EQ(exit_code, 128u + SIGTERM);
}

TEST_F(ProcessTest, OpenedProcessCanBeWaitedForAndEnded) {
  EXPECT_FALSE(platform::OpenProcess(0).has_value());
  CopySleeper("bin/Sleeper.exe");
  std::optional<ProcessHandle> child = CreateProcess(L"", L"D:\\bin\\Sleeper.exe 30", L"");
  ASSERT_TRUE(child.has_value());

  std::optional<ProcessHandle> opened = platform::OpenProcess(child->pid());
  ASSERT_TRUE(opened.has_value());
  EXPECT_FALSE(opened->Wait(20, nullptr));
  ASSERT_TRUE(opened->Terminate(0));
  uint32_t exit_code = 1;
  EXPECT_TRUE(opened->Wait(5000, &exit_code));
  EXPECT_EQ(exit_code, 0u);
  EXPECT_TRUE(child->Wait(5000, nullptr));

  const pid_t gone = static_cast<pid_t>(child->pid());
  EXPECT_FALSE(platform::OpenProcess(static_cast<uint32_t>(gone)).has_value());
  EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidParameter);
}

TEST_F(ProcessTest, ListsProcessesWithTheirProgramsAsWindowsPaths) {
  CopySleeper("Launcher/bin/Sleeper.exe");
  // The script waits without starting a child (a FIFO no one writes to): a forked child is a
  // copy of the shell running the script until it execs, and would be one more KelmoLauncher.exe.
  const fs::path fifo = drive_ / "Launcher" / "hold.fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  WriteFile("Launcher/KelmoLauncher.exe", "#!/bin/sh\nread hold < '" + fifo.string() + "'\n", 0644);
  std::optional<ProcessHandle> elf = CreateProcess(L"", L"D:\\Launcher\\bin\\Sleeper.exe 30", L"");
  std::optional<ProcessHandle> script = CreateProcess(L"D:\\Launcher\\KelmoLauncher.exe", L"", L"");
  ASSERT_TRUE(elf && script);
  // Whatever an assertion below says, the two children do not outlive the test.
  struct EndOnExit {
    std::optional<ProcessHandle>& a;
    std::optional<ProcessHandle>& b;
    ~EndOnExit() {
      if (a) a->Terminate(0);
      if (b) b->Terminate(0);
    }
  } end_on_exit{elf, script};

  auto find = [](const std::vector<platform::ProcessInfo>& list, uint32_t pid) {
    for (const platform::ProcessInfo& info : list) {
      if (info.pid == pid) return info;
    }
    return platform::ProcessInfo{};
  };
  // A child just started may still be inside exec: wait until both stand for their programs.
  std::vector<platform::ProcessInfo> all;
  mdtest::WaitUntil([&] {
    all = platform::ListProcesses();
    return find(all, elf->pid()).exe_name == L"Sleeper.exe" &&
           find(all, script->pid()).exe_name == L"KelmoLauncher.exe";
  });
  EXPECT_EQ(find(all, elf->pid()).exe_path, L"D:\\Launcher\\bin\\Sleeper.exe");
  EXPECT_EQ(find(all, elf->pid()).exe_name, L"Sleeper.exe");
  // A script stands for itself, not for the shell that runs it.
  EXPECT_EQ(find(all, script->pid()).exe_path, L"D:\\Launcher\\KelmoLauncher.exe");
  EXPECT_TRUE(std::is_sorted(all.begin(), all.end(),
                             [](const auto& a, const auto& b) { return a.pid < b.pid; }));

  std::vector<platform::ProcessInfo> by_name = platform::FindProcessesByName(L"kelmolauncher.EXE");
  ASSERT_EQ(by_name.size(), 1u);
  EXPECT_EQ(by_name[0].pid, script->pid());

  std::vector<platform::ProcessInfo> in_dir = platform::FindProcessesInDirectory(L"d:/launcher//");
  EXPECT_EQ(find(in_dir, elf->pid()).pid, elf->pid());
  EXPECT_EQ(find(in_dir, script->pid()).pid, script->pid());
  EXPECT_EQ(in_dir.size(), 2u);
  // A directory whose name merely begins the same is another directory.
  EXPECT_TRUE(platform::FindProcessesInDirectory(L"D:\\Launch").empty());

  EXPECT_TRUE(elf->Terminate(0) && script->Terminate(0));
  EXPECT_TRUE(elf->Wait(5000, nullptr) && script->Wait(5000, nullptr));
  EXPECT_TRUE(platform::FindProcessesInDirectory(L"D:\\Launcher").empty());
}

TEST_F(ProcessTest, WalkSkipsProcessesThatEndDuringIt) {
  // A jthread: should the walk throw or an assertion return, the churn still stops and joins.
  std::jthread churn([](std::stop_token stop) {
    while (!stop.stop_requested()) {
      std::optional<ProcessHandle> p = CreateProcess(L"Z:\\bin\\true", L"", L"");
      if (p) p->Wait(5000, nullptr);
    }
  });
  const std::wstring self_name =
      platform::Utf8ToWide(fs::read_symlink("/proc/self/exe").filename().string());
  // Enough rounds that some walk meets a process ending between its reads (the walk once threw
  // for a process that ended while its entry was read).
  for (int round = 0; round < 1000; ++round) {
    bool saw_self = false;
    for (const platform::ProcessInfo& info : platform::ListProcesses()) {
      ASSERT_NE(info.pid, 0u);
      ASSERT_FALSE(info.exe_name.empty()) << info.pid;
      if (info.pid == static_cast<uint32_t>(getpid())) saw_self = info.exe_name == self_name;
    }
    ASSERT_TRUE(saw_self);
  }
}

}  // namespace
