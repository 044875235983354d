/*
 * Tests the registry emulation through its free functions: typed set and get under the user and
 * machine roots, lookup of keys and value names regardless of case, deletes, and persistence in
 * hive files that other processes see. Each test runs in the fixture's world, whose registry
 * directory holds the hive files. One test edits the user hive on disk to check that damaged text
 * is skipped. Failures are read back through GetLastError, cleared with SetLastError(0) where a
 * stale code could otherwise match. Forked children cover reads across processes and concurrent
 * writers.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "platform/last_error.h"
#include "tests/platform/forked_child.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temp_world.h"

namespace platform {
namespace {

namespace fs = std::filesystem;
using R = RegRoot;

// Key path shared by most tests; the other spellings below differ from it only in case and
// separators.
const wchar_t kKey[] = L"Software\\KelmoLauncher";

class RegistryTest : public ::testing::Test {
 protected:
  // The fixture gives each test its own world, so values written by one test are not seen by the
  // next; its root holds the registry directory with the hive files.
  mdtest::TempWorld world_;
};

TEST_F(RegistryTest, StoresTypedValuesUnderEachRoot) {
  ASSERT_TRUE(RegSetString(R::CurrentUser, kKey, L"InstPath", L"D:\\凯摩网络\\"));
  ASSERT_TRUE(RegSetDword(R::CurrentUser, kKey, L"Count", 42));
  // The two-byte blob starts with a NUL, so std::string is built with an explicit length; a plain
  // literal would stop at the NUL.
  ASSERT_TRUE(RegSetBinary(R::CurrentUser, kKey, L"Blob", std::string("\0\xFF", 2)));

  // Keys and names compare without regard to case; separators are forgiving.
  EXPECT_EQ(RegGetString(R::CurrentUser, L"SOFTWARE\\kelmolauncher\\", L"instpath"),
            L"D:\\凯摩网络\\");
  // A leading backslash and a doubled separator still resolve to the same key.
  EXPECT_EQ(RegGetDword(R::CurrentUser, L"\\Software\\\\KelmoLauncher", L"COUNT"), 42u);
  EXPECT_EQ(RegGetBinary(R::CurrentUser, kKey, L"blob"), std::string("\0\xFF", 2));
  // Only "Software\KelmoLauncher" was written, so this passes only if setting a value also created
  // every key above it.
  EXPECT_TRUE(RegKeyExists(R::CurrentUser, L"software"));  // keys above are created too
  // The vector is compared exactly, so names must come back in the order they were first set and
  // with their original case.
  EXPECT_EQ(RegValueNames(R::CurrentUser, kKey),
            (std::vector<std::wstring>{L"InstPath", L"Count", L"Blob"}));

  // A value of another type is not a string, and the roots are separate.
  SetLastError(0);
  // Count holds a DWORD, so reading it as a string fails and records kErrorUnsupportedType rather
  // than converting.
  EXPECT_FALSE(RegGetString(R::CurrentUser, kKey, L"Count").has_value());
  EXPECT_EQ(GetLastError(), kErrorUnsupportedType);
  EXPECT_FALSE(RegGetDword(R::CurrentUser, kKey, L"InstPath").has_value());
  // The same key under LocalMachine was never written, so the lookup fails with
  // kErrorFileNotFound: the two roots do not share values.
  EXPECT_FALSE(RegGetString(R::LocalMachine, kKey, L"InstPath").has_value());
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);

  // Overwriting changes the type and keeps one value.
  ASSERT_TRUE(RegSetString(R::CurrentUser, kKey, L"count", L"x"));
  // The lowercase "count" above matched the existing "Count", so the type is now kSz and no second
  // value was added (checked next).
  EXPECT_EQ(RegGetType(R::CurrentUser, kKey, L"Count"), RegType::kSz);
  EXPECT_EQ(RegValueNames(R::CurrentUser, kKey).size(), 3u);
}

TEST_F(RegistryTest, TextsSurviveEveryCharacterTheFormatEscapes) {
  // Covers quotes, backslashes, CR LF, '=', a tab, brackets, a control character, a CJK character
  // and a character outside the basic plane (a surrogate pair in UTF-16).
  const std::wstring nasty = L"\"quoted\" \\\\server\\x\r\nnext=line\t[key]\x01 凯 \U0001F600";
  // The key name contains quotes and the value name ends in a backslash, so names must be escaped
  // as well as data.
  ASSERT_TRUE(RegSetString(R::LocalMachine, L"A\\\"B\"", L"na\"me\\", nasty));
  // An empty value name is the key's default value and must be stored separately from the named
  // one.
  ASSERT_TRUE(RegSetString(R::LocalMachine, L"A\\\"B\"", L"", L"default"));
  EXPECT_EQ(RegGetString(R::LocalMachine, L"a\\\"b\"", L"NA\"ME\\"), nasty);
  EXPECT_EQ(RegGetString(R::LocalMachine, L"A\\\"B\"", L""), L"default");
}

TEST_F(RegistryTest, DeletesFollowTheWindowsRules) {
  ASSERT_TRUE(RegSetString(R::CurrentUser, L"Software\\A\\B", L"v", L"1"));
  // A key that still has a subkey cannot be deleted; the failure is kErrorAccessDenied, not a
  // recursive delete.
  EXPECT_FALSE(RegDeleteKey(R::CurrentUser, L"Software\\A"));
  EXPECT_EQ(GetLastError(), kErrorAccessDenied);
  EXPECT_TRUE(RegDeleteValue(R::CurrentUser, L"Software\\A\\B", L"V"));
  // The value is already gone, so a second delete reports kErrorFileNotFound.
  EXPECT_FALSE(RegDeleteValue(R::CurrentUser, L"Software\\A\\B", L"v"));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
  EXPECT_TRUE(RegDeleteKey(R::CurrentUser, L"Software\\A\\B"));
  EXPECT_TRUE(RegDeleteKey(R::CurrentUser, L"Software\\A"));
  EXPECT_FALSE(RegKeyExists(R::CurrentUser, L"Software\\A"));
  // Deleting a key that no longer exists fails with kErrorFileNotFound.
  EXPECT_FALSE(RegDeleteKey(R::CurrentUser, L"Software\\A"));
  EXPECT_EQ(GetLastError(), kErrorFileNotFound);
}

TEST_F(RegistryTest, ValuesPersistAcrossProcesses) {
  ASSERT_TRUE(RegSetString(R::CurrentUser, kKey, L"FromParent", L"p"));
  // The lambda runs in a forked child whose return value becomes the exit code: 10 means the
  // parent's value was not visible, 11 that the child's write failed.
  const int code = platform_test::RunInChild([] {
    if (RegGetString(R::CurrentUser, kKey, L"FromParent") != L"p") return 10;
    return RegSetString(R::CurrentUser, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                        L"KelmoNet-Launcher", L"\"D:\\凯摩\\KelmoLauncher.exe\" -autorun")
               ? 0
               : 11;
  });
  ASSERT_EQ(code, 0);
  // The value the child wrote under a path it had to create is read back in the parent, so the
  // child's write reached the hive file.
  EXPECT_EQ(RegGetString(R::CurrentUser, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
                         L"KelmoNet-Launcher"),
            L"\"D:\\凯摩\\KelmoLauncher.exe\" -autorun");
  EXPECT_EQ(RegGetString(R::CurrentUser, kKey, L"FromParent"), L"p");
}

// Writers in several processes lose no update, and a reader never sees a hive that lacks what
// it saw before (as a file rewritten in place would show while it is being written).
TEST_F(RegistryTest, ConcurrentWritersLoseNothingAndReadersNeverSeeATornHive) {
  constexpr int kWriters = 3;
  constexpr int kValuesEach = 40;
  std::vector<std::unique_ptr<platform_test::ForkedChild>> children;
  children.push_back(std::make_unique<platform_test::ForkedChild>([] {
    size_t seen = 0;
    // Bounded to 2000 polls so the reader ends even if the writers finish first; it also stops
    // once all 120 values (3 × 40) are seen.
    for (int round = 0; round < 2000 && seen < size_t(kWriters * kValuesEach); ++round) {
      const size_t now = RegValueNames(R::LocalMachine, L"Software\\Load").size();
      // The number of names may only grow; a smaller count means the reader saw a hive missing
      // values it had seen before, reported as exit code 20.
      if (now < seen) return 20;
      seen = now;
    }
    return 0;
  }));
  for (int w = 0; w < kWriters; ++w) {
    children.push_back(std::make_unique<platform_test::ForkedChild>([w] {
      for (int i = 0; i < kValuesEach; ++i) {
        // Each writer uses distinct names such as w1_7, so the final count of 120 shows that no
        // write overwrote another's.
        if (!RegSetDword(R::LocalMachine, L"Software\\Load",
                         L"w" + std::to_wstring(w) + L"_" + std::to_wstring(i), uint32_t(i))) {
          return 30;
        }
      }
      return 0;
    }));
  }
  for (auto& child : children) EXPECT_EQ(child->Wait(), 0);
  EXPECT_EQ(RegValueNames(R::LocalMachine, L"Software\\Load").size(),
            size_t(kWriters * kValuesEach));
  // After every child has exited, no file containing ".tmp" may remain in the registry directory.
  for (const auto& entry : fs::directory_iterator(world_.root() / "registry")) {
    EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
  }
}

TEST_F(RegistryTest, ADamagedHiveReadsAsWhatStillParses) {
  ASSERT_TRUE(RegSetString(R::CurrentUser, kKey, L"InstPath", L"D:\\x"));
  const fs::path hive = world_.root() / "registry/user.reg";
  std::string bytes = mdtest::ReadFileBytes(hive);
  // Junk lines (a bad DWORD, an unterminated key header) go before the real hive, and a value with
  // an unterminated string goes after it.
  mdtest::WriteFileBytes(
      hive, "garbage\n\"x\"=dword:zz\n[\"unterminated\n" + bytes + "\"cut\"=sz:\"no end");
  EXPECT_EQ(RegGetString(R::CurrentUser, kKey, L"InstPath"), L"D:\\x");
  // The truncated "cut" entry at the end must be dropped rather than read to the end of the file.
  EXPECT_FALSE(RegGetString(R::CurrentUser, kKey, L"cut").has_value());
  // Writing after the damage must keep the value that still parsed; the read that follows checks
  // the write did not lose it.
  ASSERT_TRUE(RegSetDword(R::CurrentUser, kKey, L"After", 1));
  EXPECT_EQ(RegGetString(R::CurrentUser, kKey, L"InstPath"), L"D:\\x");
}

}  // namespace
}  // namespace platform
