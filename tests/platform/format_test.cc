/*
 * Checks FormatW and FormatA, printf-style formatters that take typed C++ arguments instead of a
 * va_list. The cases cover conversions, flags, widths, precisions and size prefixes, including the
 * Windows-only %I64 and %S. Missing, mistyped or unknown arguments produce visible %!verb(REASON)
 * marks instead of reading whatever is there. TryFormatW and TryFormatA give no value wherever the
 * plain form would mark, and narrow formats write UTF-8.
 */
#include "platform/format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>

namespace platform {
namespace {

// got is computed when the array is built, so every call in a table runs before any check.
struct Case {
  std::wstring got;
  std::wstring expected;
};

TEST(Format, FollowsTheWindowsConventions) {
  const wchar_t* null_text = nullptr;
  const std::wstring wide = L"凯摩";
  const std::string narrow = "narrow";
  // Arguments are converted to the size the verb implies: 70000 read by %hd wraps to 70000 - 65536
  // = 4464, and %p prints 16 zero-padded hexadecimal digits.
  const Case cases[] = {
      {FormatW(L"%d|%i", -5, 7), L"-5|7"},
      {FormatW(L"%u", -1), L"4294967295"},                     // an int read as unsigned
      {FormatW(L"%d", uint32_t{4000000000u}), L"-294967296"},  // and the other way round
      {FormatW(L"%lld", LLONG_MIN), L"-9223372036854775808"},
      {FormatW(L"%I64d %I64u", int64_t{5000000000}, UINT64_MAX),
       L"5000000000 18446744073709551615"},
      {FormatW(L"%llu", uint64_t{1} << 40), L"1099511627776"},
      {FormatW(L"%x %X %08X %#x", 255, 255, 0xBEEFu, 16), L"ff FF 0000BEEF 0x10"},
      {FormatW(L"%02d:%02d", 5, 42), L"05:42"},
      {FormatW(L"[%5d][%-5d][%+d]", 42, 42, 42), L"[   42][42   ][+42]"},
      {FormatW(L"%.2f %5.2f %.0f", 3.14159, 2.5, 2.0), L"3.14  2.50 2"},
      {FormatW(L"%.2f", 419430400 / 1048576.0), L"400.00"},
      {FormatW(L"%.1f", 3), L"3.0"},  // an integer for %f converts
      {FormatW(L"%.1f|%.3f|%f", 1e20, -0.0005, 1.5), L"100000000000000000000.0|-0.001|1.500000"},
      {FormatW(L"%o %e", 8, 12345.678), L"10 1.234568e+04"},
      {FormatW(L"%c%c%c", L'凯', 'A', 0x41), L"凯AA"},
      {FormatW(L"100%%"), L"100%"},
      {FormatW(L"%s-%s", wide, L"lit"), L"凯摩-lit"},
      {FormatW(L"%s %S %hs", narrow, "x", std::string("y")), L"narrow x y"},
      {FormatW(L"%s", null_text), L"(null)"},
      {FormatW(L"[%.3s][%6s][%-6s]", L"abcdef", L"ab", L"ab"), L"[abc][    ab][ab    ]"},
      {FormatW(L"[%*d][%.*s]", 4, 42, 2, L"xyz"), L"[  42][xy]"},
      {FormatW(L"%hd %hu", 70000, 70000), L"4464 4464"},
      {FormatW(L"%d %d", 'A', true), L"65 1"},
      {FormatW(L"%p", reinterpret_cast<void*>(0x1234)), L"0000000000001234"},
      {FormatW(L"%d", 1, 2, 3), L"1"},  // extra arguments are ignored
      {FormatW(L"no conversions"), L"no conversions"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(Format, MarksMissingAndMismatchedArgumentsInsteadOfReadingGarbage) {
  // Each mark names the verb and the reason. A verb past the end of the arguments is MISSING, a
  // wrong argument type is BADTYPE, an unknown letter is BADVERB, a trailing % is NOVERB, %n is
  // refused, and a non-integer * width is BADWIDTH.
  const Case cases[] = {
      {FormatW(L"%d and %s", 1), L"1 and %!s(MISSING)"},
      {FormatW(L"%d", L"text"), L"%!d(BADTYPE)"},
      {FormatW(L"%s", 5), L"%!s(BADTYPE)"},
      {FormatW(L"%d", 1.5), L"%!d(BADTYPE)"},
      {FormatW(L"%c", L"x"), L"%!c(BADTYPE)"},
      {FormatW(L"%q", 1), L"%!q(BADVERB)"},
      {FormatW(L"abc %", 1), L"abc %!(NOVERB)"},
      {FormatW(L"%n", 1), L"%!n(UNSUPPORTED)"},
      {FormatW(L"%*d", L"w", 1), L"%!d(BADWIDTH)"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);

  // Widths are bounded: a runaway number cannot make the output grow without limit.
  EXPECT_LE(FormatW(L"%999999999d", 1).size(), 2048u);
  // Precisions are bounded as well as widths.
  EXPECT_LE(FormatW(L"%.999999999f", 1.0).size(), 4096u);
}

TEST(Format, TryFormatRefusesWhatFormatWouldMark) {
  // With every argument matching, TryFormatW returns the same text as FormatW.
  EXPECT_EQ(TryFormatW(L"%d-%s", 7, L"x"), std::optional<std::wstring>(L"7-x"));
  EXPECT_FALSE(TryFormatW(L"%d-%s", 7).has_value());
  EXPECT_FALSE(TryFormatW(L"%s", 7).has_value());
  EXPECT_FALSE(TryFormatW(L"%").has_value());
  // A wide argument to a narrow format is converted to UTF-8.
  EXPECT_EQ(TryFormatA("%s=%d", L"键", 3), std::optional<std::string>("键=3"));
  EXPECT_FALSE(TryFormatA("%d", "x").has_value());
}

TEST(Format, NarrowFormatsWriteUtf8) {
  EXPECT_EQ(FormatA("%s|%S|%ls", std::string("a"), L"凯摩", std::wstring(L"网络")), "a|凯摩|网络");
  EXPECT_EQ(FormatA("%c%c", L'凯', 'z'), "凯z");
  // 0.126 rounds to 0.13 at two decimals.
  EXPECT_EQ(FormatA("%I64u/%.2f", uint64_t{123}, 0.126), "123/0.13");
  // A precision never cuts a character in half: three bytes of 凯 fit in 4, the next do not.
  EXPECT_EQ(FormatA("[%.4s]", std::string("凯摩")), "[凯]");
}

}  // namespace
}  // namespace platform
