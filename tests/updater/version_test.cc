/*
 * Tests the version helpers: ParseVersion turns text into a Version of three numbers plus a flags
 * word, FormatVersion writes it back, and VersionLess orders two of them. Parsed lets table rows
 * be built straight from text while still reporting a failed parse. The tests fix three rules: a
 * failed parse resets every field to zero, a parse sets no flag but the valid one, and in the
 * cases shown a version without the valid flag never compares lower.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Updater/version.h"
#include "platform/text.h"

namespace {

// Parses text that is expected to be good. A failure is recorded, but the test goes on with
// whatever ParseVersion left in v, which the rejection test shows is an all-zero, invalid value.
Version Parsed(const wchar_t* text) {
  Version v;
  EXPECT_TRUE(ParseVersion(text, v)) << platform::WideToUtf8(text);
  return v;
}

// Blanks, including a tab, may surround the text, and leading zeros are read as decimal, so
// 007.08.9 gives 7, 8 and 9. 65534 is the largest part accepted.
TEST(VersionTest, ParseAcceptsThreeNumbersWithBlanksAround) {
  struct Case {
    const wchar_t* text;
    uint16_t major, minor, build;
  };
  const std::vector<Case> cases = {
      {L"2.1.784", 2, 1, 784}, {L"  2.1.784 \t", 2, 1, 784},
      {L"0.0.0", 0, 0, 0},     {L"65534.65534.65534", 65534, 65534, 65534},
      {L"007.08.9", 7, 8, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(platform::WideToUtf8(c.text));
    Version v;
    ASSERT_TRUE(ParseVersion(c.text, v));
    EXPECT_EQ(v.major, c.major);
    EXPECT_EQ(v.minor, c.minor);
    EXPECT_EQ(v.build, c.build);
    // A parse sets exactly the valid flag and no other bits.
    EXPECT_EQ(v.flags, Version::kValidFlag);
    EXPECT_TRUE(v.valid());
  }
}

// 65535 is already out of range for every part. Negatives, inner blanks, empty parts and any text
// before or after the three numbers are also refused.
TEST(VersionTest, ParseRejectsEverythingElseAndLeavesAnInvalidZero) {
  const std::vector<const wchar_t*> bad = {
      L"",         L"2.1",       L"2.1.784.5", L"2.1.784a", L"v2.1.784", L"2..784",
      L"2.1.",     L"65535.0.0", L"0.0.65535", L"-1.0.0",   L"2.-1.3",   L"4294967297.0.0",
      L"2 .1.784", L"2.1.784 x", L".1.2",
  };
  for (const wchar_t* text : bad) {
    SCOPED_TRACE(platform::WideToUtf8(text));
    // Every field starts non-zero and carries an extra flag bit, so the checks below prove that a
    // rejected parse overwrites all four words.
    Version v{1, 2, 3, Version::kValidFlag | 4};
    EXPECT_FALSE(ParseVersion(text, v));
    EXPECT_EQ(v.major, 0);
    EXPECT_EQ(v.minor, 0);
    EXPECT_EQ(v.build, 0);
    EXPECT_EQ(v.flags, 0);
  }
}

// Only the three numbers are written, and the flag bits above the valid flag are dropped. A
// default Version is invalid, yet it still formats as 0.0.0.
TEST(VersionTest, FormatWritesThreeNumbersWithoutTheRevision) {
  EXPECT_EQ(FormatVersion(Parsed(L" 2.1.784 ")), L"2.1.784");
  EXPECT_EQ(FormatVersion(Version{65534, 0, 7, Version::kValidFlag | 9}), L"65534.0.7");
  EXPECT_EQ(FormatVersion(Version{}), L"0.0.0");
}

// b_lower means that VersionLess(a, b) holds because b is lower than a. The flags word counts too,
// so 2.1.784 with flag bits 2 is above the same numbers with bits 1. A version without the valid
// flag on either side makes the result false.
TEST(VersionTest, LessComparesAllFourWordsAndNeverInvalidOnes) {
  struct Case {
    Version a, b;
    bool b_lower;
  };
  const Version invalid;
  const std::vector<Case> cases = {
      {Parsed(L"2.1.784"), Parsed(L"2.1.784"), false},
      {Parsed(L"2.1.784"), Parsed(L"2.1.783"), true},
      {Parsed(L"2.1.783"), Parsed(L"2.1.784"), false},
      {Parsed(L"2.1.0"), Parsed(L"2.0.999"), true},
      {Parsed(L"3.0.0"), Parsed(L"2.65534.65534"), true},
      {Version{2, 1, 784, Version::kValidFlag | 2}, Version{2, 1, 784, Version::kValidFlag | 1},
       true},
      {Parsed(L"2.1.784"), invalid, false},
      {invalid, Parsed(L"0.0.0"), false},
      {Version{2, 1, 784, 0}, Version{1, 0, 0, 0}, false},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(VersionLess(cases[i].a, cases[i].b), cases[i].b_lower);
  }
}

}  // namespace
