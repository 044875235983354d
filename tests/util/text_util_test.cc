// Text conversions, numbers, trimming, replacing and splitting.
#include "util/text_util.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

using util::Split;

// A lone surrogate (0xD800) and a value past the Unicode range (0x110000) each become one space.
// An undecodable 0xFF byte becomes U+FFFD, and WideToUtf8 followed by Utf8ToWide gives back the
// original text.
TEST(TextUtilTest, AnsiConversionReplacesWhatCannotBeEncoded) {
  EXPECT_EQ(util::WideToAnsi(L"abc凯摩"), "abc\xE5\x87\xAF\xE6\x91\xA9");
  EXPECT_EQ(util::WideToAnsi(std::wstring{L'a', static_cast<wchar_t>(0xD800), L'b'}), "a b");
  EXPECT_EQ(util::WideToAnsi(std::wstring{static_cast<wchar_t>(0x110000)}), " ");
  EXPECT_EQ(util::WideToAnsi(L""), "");
  EXPECT_EQ(util::AnsiToWide("\xE5\x87\xAF"), L"凯");
  EXPECT_EQ(util::AnsiToWide("a\xFF"), L"a\xFFFD");
  EXPECT_EQ(util::Utf8ToWide(util::WideToUtf8(L"岚途 1.0")), L"岚途 1.0");
}

// A missing argument ("%d %d" with one value) or a type mismatch (%d given a wide string) yields
// an empty string rather than partial text. %I64d takes the full 64-bit value: 1 << 40 prints as
// 1099511627776.
TEST(TextUtilTest, FormatStringIsEmptyOnAFormattingError) {
  EXPECT_EQ(util::FormatString(L"%s\\qvtest_%d.kxqv", std::wstring(L"D:\\x"), -5),
            L"D:\\x\\qvtest_-5.kxqv");
  EXPECT_EQ(util::FormatString("%s:%I64d", "a", int64_t{1} << 40), "a:1099511627776");
  EXPECT_EQ(util::FormatString(L"%d %d", 1), L"");
  EXPECT_EQ(util::FormatString(L"%d", L"text"), L"");
}

// The extremes print in full, including the two most negative values, whose magnitudes do not fit
// their own signed type.
TEST(TextUtilTest, IntegersToText) {
  EXPECT_EQ(util::IntToString(int32_t{INT_MIN}), L"-2147483648");
  EXPECT_EQ(util::IntToString(uint32_t{UINT_MAX}), L"4294967295");
  EXPECT_EQ(util::IntToString(int64_t{LLONG_MIN}), L"-9223372036854775808");
  EXPECT_EQ(util::IntToStringA(int32_t{-7}), "-7");
}

// Leading whitespace is skipped, trailing junk ends the number, and the sign must touch the digits
// ("- 5" gives 0). Out-of-range values saturate: "2147483648" gives INT_MAX in 32 bits but is
// exact in 64, and twenty nines saturate both.
TEST(TextUtilTest, TextToIntegersLikeAtoi) {
  struct Case {
    const wchar_t* text;
    int32_t value32;
    int64_t value64;
  } cases[] = {
      {L"42", 42, 42},
      {L"  \t\n42abc", 42, 42},
      {L"-17", -17, -17},
      {L"+5", 5, 5},
      {L"- 5", 0, 0},
      {L"abc", 0, 0},
      {L"", 0, 0},
      {L"2147483647", INT_MAX, 2147483647},
      {L"2147483648", INT_MAX, 2147483648},
      {L"-2147483648", INT_MIN, -2147483648LL},
      {L"-2147483649", INT_MIN, -2147483649LL},
      {L"9223372036854775807", INT_MAX, LLONG_MAX},
      {L"-9223372036854775808", INT_MIN, LLONG_MIN},
      {L"99999999999999999999", INT_MAX, LLONG_MAX},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(util::StringToInt(c.text), c.value32) << util::WideToUtf8(c.text);
    EXPECT_EQ(util::StringToInt64(c.text), c.value64) << util::WideToUtf8(c.text);
    // The narrow-string overload must agree with the wide one on every row.
    EXPECT_EQ(util::StringToInt(util::WideToUtf8(c.text)), c.value32);
  }
}

TEST(TextUtilTest, TrimAndLowerCase) {
  struct Case {
    std::wstring in, out;
  } cases[] = {{L"  a b \t\r\n", L"a b"}, {L" \t ", L""}, {L"", L""}, {L"x", L"x"}};
  // Trim edits in place, removing spaces, tabs, CR and LF from both ends; all-blank text becomes
  // empty.
  for (Case& c : cases) {
    util::Trim(c.in);
    EXPECT_EQ(c.in, c.out);
  }
  EXPECT_EQ(util::ToLowerCopy(L"9E107D9D372BB6826BD81D3542A419D6"),
            L"9e107d9d372bb6826bd81d3542a419d6");
}

// Scanning resumes after each inserted text. So a->aa in "banana" makes exactly 3 replacements.
// Removing "ab" from "aabb" leaves "ab" with a count of 1, because the pair formed by the removal
// is not rescanned. Four backslashes become two, and an empty pattern replaces nothing.
TEST(TextUtilTest, ReplaceAllDoesNotRescanInsertedText) {
  struct Case {
    const wchar_t* what;
    const wchar_t* with;
    std::wstring in;
    std::wstring out;
    size_t count;
  } cases[] = {
      {L"a", L"aa", L"banana", L"baanaanaa", 3},
      {L"ab", L"", L"aabb", L"ab", 1},
      {L"\\\\", L"\\", L"C:\\\\\\\\x", L"C:\\\\x", 2},
      {L"", L"x", L"abc", L"abc", 0},
      {L"z", L"y", L"abc", L"abc", 0},
  };
  for (Case& c : cases) {
    EXPECT_EQ(util::ReplaceAll(c.what, c.with, c.in), c.count);
    EXPECT_EQ(c.in, c.out);
  }
}

// Adjacent or trailing delimiters yield empty pieces unless skip_empty is set. Empty text yields
// one empty piece, or none when skipping. An empty delimiter returns the whole text, and "::" is
// matched only as a whole, so "a::b:c" splits once.
TEST(TextUtilTest, SplitKeepsOrDropsEmptyPieces) {
  using V = std::vector<std::wstring>;
  struct Case {
    const wchar_t* text;
    const wchar_t* delimiter;
    bool skip_empty;
    V pieces;
  } cases[] = {
      {L"a;b;;c", L";", false, V{L"a", L"b", L"", L"c"}},
      {L"a;b;;c", L";", true, V{L"a", L"b", L"c"}},
      {L"a;", L";", false, V{L"a", L""}},
      {L";a", L";", true, V{L"a"}},
      {L"", L";", false, V{L""}},
      {L"", L";", true, V{}},
      {L"abc", L"", false, V{L"abc"}},
      {L"a::b:c", L"::", false, V{L"a", L"b:c"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Split(c.text, c.delimiter, c.skip_empty), c.pieces) << util::WideToUtf8(c.text);
  }
  // SplitSemicolon keeps empty pieces, including a trailing one. The string_view overload returns
  // narrow strings.
  EXPECT_EQ(util::SplitSemicolon(L"1.1.1.1;"), (V{L"1.1.1.1", L""}));
  EXPECT_EQ(util::SplitSemicolon(L""), V{L""});
  EXPECT_EQ(util::SplitSemicolon(std::string_view("a;;b;")),
            (std::vector<std::string>{"a", "", "b", ""}));
}

}  // namespace
