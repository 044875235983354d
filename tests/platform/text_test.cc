/*
 * Checks conversions between wide strings and UTF-8, UTF-16 and UTF-16LE, how malformed input
 * turns into U+FFFD, and case-insensitive comparison and case mapping beyond ASCII. Each property
 * is tested on small fixed inputs.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Text, RoundTripsThroughUtf8AndUtf16) {
  // Includes an empty string, a surrogate-pair character and an embedded NUL, which must survive
  // every round trip.
  const std::wstring cases[] = {L"", L"plain ascii", L"凯摩网络\\安装", L"emoji \U0001F600 end",
                                std::wstring(1, L'\0') + L"after nul"};
  for (const std::wstring& text : cases) {
    EXPECT_EQ(Utf8ToWide(WideToUtf8(text)), text);
    EXPECT_EQ(Utf16leToWide(WideToUtf16le(text)), text);
    EXPECT_EQ(Utf16ToWide(WideToUtf16(text)), text);
  }
}

TEST(Text, EncodesTheExpectedBytes) {
  EXPECT_EQ(WideToUtf8(L"凯"), "\xE5\x87\xAF");
  // A character outside the basic plane is a surrogate pair in UTF-16, little-endian.
  EXPECT_EQ(WideToUtf16le(L"A\U0001F600"), std::string("A\0\x3D\xD8\x00\xDE", 6));
  // The length counts UTF-16 code units: 1 for 'A' plus 2 for the surrogate pair gives 3.
  EXPECT_EQ(Utf16Length(L"A\U0001F600"), 3u);
}

TEST(Text, InvalidInputBecomesReplacementCharacters) {
  struct Case {
    std::string bytes;
    std::wstring expected;
  } cases[] = {
      {"a\xFF"
       "b",
       L"a\uFFFDb"},
      {"a\xC3", L"a\uFFFD"},  // truncated sequence at the end
      {"\xC0\xAF"
       "x",
       L"\uFFFD\uFFFDx"},  // overlong form of '/'
      {"\xED\xA0\x80"
       "x",
       L"\uFFFDx"},                     // an encoded surrogate
      {"\xF4\x90\x80\x80", L"\uFFFD"},  // above U+10FFFF
      {"\xE5\x87"
       "A",
       L"\uFFFDA"},  // sequence cut by an ASCII byte
  };
  // The byte count is printed to tell apart which case failed.
  for (const Case& c : cases) EXPECT_EQ(Utf8ToWide(c.bytes), c.expected) << c.bytes.size();

  // A trailing odd byte cannot form a code unit and becomes one replacement character.
  EXPECT_EQ(Utf16leToWide(std::string("A\0B", 3)), L"A\uFFFD");  // odd byte
  EXPECT_EQ(Utf16leToWide(std::string("\x00\xD8"
                                      "A\0",
                                      4)),
            L"\uFFFDA");                           // lone high surrogate
  EXPECT_EQ(Utf16ToWide(u"\xDC00x"), L"\uFFFDx");  // lone low surrogate
  // Encoding a lone surrogate or a value above U+10FFFF emits the three UTF-8 bytes of U+FFFD
  // instead of failing.
  EXPECT_EQ(WideToUtf8(std::wstring(1, wchar_t(0xD800))), "\xEF\xBF\xBD");
  EXPECT_EQ(WideToUtf8(std::wstring(1, wchar_t(0x110000))), "\xEF\xBF\xBD");
}

TEST(Text, ComparesWithoutRegardToCaseBeyondAscii) {
  EXPECT_TRUE(EqualsIgnoreCase(L"KelmoLaucher.INI", L"kelmolaucher.ini"));
  // Latin letters with diacritics and Cyrillic must fold too, not only ASCII.
  EXPECT_TRUE(EqualsIgnoreCase(L"ÄÖÜ Привет", L"äöü привет"));
  EXPECT_TRUE(EqualsIgnoreCase(L"凯摩网络", L"凯摩网络"));
  EXPECT_FALSE(EqualsIgnoreCase(L"abc", L"abcd"));
  EXPECT_FALSE(EqualsIgnoreCase(L"abc", L"abd"));
  // Ordering ignores case: "ABC" sorts before "abd", and "b" after "A" even though 'A' has the
  // smaller code.
  EXPECT_LT(CompareIgnoreCase(L"ABC", L"abd"), 0);
  EXPECT_GT(CompareIgnoreCase(L"b", L"A"), 0);
  EXPECT_EQ(ToLower(L"MD5 ÄBC Ф"), L"md5 äbc ф");
  EXPECT_EQ(ToUpper(L"md5 äbc"), L"MD5 ÄBC");
}

}  // namespace
}  // namespace platform
