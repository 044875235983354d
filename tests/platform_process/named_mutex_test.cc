// The single-instance mutex across objects and real processes.
#include "platform/named_mutex.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <set>

#include "platform/last_error.h"
#include "tests/support/temp_dir.h"

namespace {

// Each test points XDG_RUNTIME_DIR at its own temporary folder, so lock files from other runs or
// earlier tests cannot make a name look taken. The previous value is restored afterwards.
class NamedMutexTest : public ::testing::Test {
 protected:
  NamedMutexTest() {
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    if (old) saved_ = old;
    setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
  }
  ~NamedMutexTest() override {
    // An empty saved_ means the variable was absent (or empty) before the test, so it is removed
    // again.
    if (saved_.empty()) {
      unsetenv("XDG_RUNTIME_DIR");
    } else {
      setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
    }
  }

  // Members are built before the constructor body runs, so runtime_.path() already exists when the
  // variable is set.
  mdtest::TempDir runtime_{"mutex"};
  std::string saved_;
};

TEST_F(NamedMutexTest, SecondOpenInTheSameProcessSeesItExists) {
  bool exists = true;
  std::unique_ptr<platform::NamedMutex> first =
      platform::NamedMutex::Create(L"KelmoMiniInstall", &exists);
  ASSERT_TRUE(first);
  EXPECT_FALSE(exists);
  EXPECT_TRUE(first->owns());
  // rfind(prefix, 0) == 0 is a starts-with test: the lock file must sit under the test's runtime
  // folder.
  EXPECT_EQ(
      platform::NamedMutex::LockFilePath(L"KelmoMiniInstall").rfind(runtime_.path().string(), 0),
      0u);

  std::unique_ptr<platform::NamedMutex> second =
      platform::NamedMutex::Create(L"KelmoMiniInstall", &exists);
  ASSERT_TRUE(second);
  EXPECT_TRUE(exists);
  EXPECT_FALSE(second->owns());
  // A handle that finds the name already held also sets kErrorAlreadyExists as the last error.
  EXPECT_EQ(platform::GetLastError(), platform::kErrorAlreadyExists);

  // Both handles must be released before a third can own the name.
  first.reset();
  second.reset();
  std::unique_ptr<platform::NamedMutex> third =
      platform::NamedMutex::Create(L"KelmoMiniInstall", &exists);
  EXPECT_FALSE(exists);
  EXPECT_TRUE(third->owns());

  // An empty name yields no object and sets kErrorInvalidName.
  EXPECT_EQ(platform::NamedMutex::Create(L"", &exists), nullptr);
  EXPECT_EQ(platform::GetLastError(), platform::kErrorInvalidName);
}

TEST_F(NamedMutexTest, DistinctNamesAreDistinctMutexes) {
  // Names that a careless file-name mapping would fold together.
  const std::wstring names[] = {L"Global\\Kelmo",
                                L"Global/Kelmo",
                                L"Global_Kelmo",
                                L"global\\kelmo",
                                L"凯摩",
                                L"%E5%87%AF%E6%91%A9",
                                std::wstring(300, L'x'),
                                std::wstring(299, L'x') + L"y"};
  // Every mutex stays held in held, so each Create can report the name as new only if its lock
  // file differs from all earlier ones; the set size then confirms that no two paths coincide.
  std::set<std::string> files;
  std::vector<std::unique_ptr<platform::NamedMutex>> held;
  for (const std::wstring& name : names) {
    bool exists = true;
    held.push_back(platform::NamedMutex::Create(name, &exists));
    ASSERT_TRUE(held.back());
    EXPECT_FALSE(exists);
    files.insert(platform::NamedMutex::LockFilePath(name));
  }
  EXPECT_EQ(files.size(), std::size(names));
}

TEST_F(NamedMutexTest, AnotherProcessSeesItAndAKilledHolderReleasesIt) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(ready[0]);
    bool exists = true;
    auto mutex = platform::NamedMutex::Create(L"Local\\SingleInstance", &exists);
    // The child's checks travel back as a single byte, since a failed expectation inside the
    // forked child would not be seen by the parent.
    char verdict = mutex && mutex->owns() && !exists ? '1' : '0';
    if (write(ready[1], &verdict, 1) != 1) _exit(2);
    // The child blocks here still holding the mutex, until the parent kills it.
    pause();
    _exit(0);
  }
  close(ready[1]);
  char verdict = 0;
  ASSERT_EQ(read(ready[0], &verdict, 1), 1);
  close(ready[0]);
  EXPECT_EQ(verdict, '1');

  bool exists = false;
  auto mine = platform::NamedMutex::Create(L"Local\\SingleInstance", &exists);
  ASSERT_TRUE(mine);
  EXPECT_TRUE(exists);
  EXPECT_FALSE(mine->owns());
  mine.reset();

  // SIGKILL leaves the child no chance to release anything, so ownership must return through the
  // holder's death alone.
  kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  mine = platform::NamedMutex::Create(L"Local\\SingleInstance", &exists);
  ASSERT_TRUE(mine);
  EXPECT_FALSE(exists);
  EXPECT_TRUE(mine->owns());
}

}  // namespace
