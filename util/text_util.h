// Text helpers shared across the program: conversions between wide text and its byte forms,
// printf-style formatting with the program's format conventions, integers to and from text,
// trimming, replacing and splitting. Free functions without state; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/format.h"

namespace util {

// Wide text in the system code page (UTF-8 here). Characters that cannot be encoded (lone
// surrogates, values above U+10FFFF) become a space. Empty in, empty out.
std::string WideToAnsi(std::wstring_view text);

// Wide text of bytes in the system code page (UTF-8 here); invalid sequences become U+FFFD.
std::wstring AnsiToWide(std::string_view text);

// UTF-8 conversions; invalid input becomes U+FFFD, never throws.
std::string WideToUtf8(std::wstring_view text);
std::wstring Utf8ToWide(std::string_view text);

// printf-style formatting with the Windows conventions ("%s" takes a string of the format's
// own width, "%I64d", "%lld", "%u", "%02d", "%.2f", "%%"). Empty when the format is malformed
// or an argument is missing or does not suit its conversion.
template <class... A>
std::wstring FormatString(std::wstring_view format, const A&... args) {
  return platform::TryFormatW(format, args...).value_or(std::wstring());
}
template <class... A>
std::string FormatString(std::string_view format, const A&... args) {
  return platform::TryFormatA(format, args...).value_or(std::string());
}

// Decimal text of a number ("%d", "%u", "%lld", "%llu").
std::wstring IntToString(int32_t value);
std::wstring IntToString(uint32_t value);
std::wstring IntToString(int64_t value);
std::wstring IntToString(uint64_t value);
std::string IntToStringA(int32_t value);
std::string IntToStringA(uint32_t value);
std::string IntToStringA(int64_t value);
std::string IntToStringA(uint64_t value);

// Decimal text to an integer as the run-time library's atoi does: leading white space and one
// sign allowed, parsing stops at the first non-digit, 0 when nothing parses. A value out of
// range saturates at the type's limit.
int32_t StringToInt(std::wstring_view text);
int64_t StringToInt64(std::wstring_view text);
int32_t StringToInt(std::string_view text);
int64_t StringToInt64(std::string_view text);

// A copy with every character in lower case (digests compare this way without regard to case).
std::wstring ToLowerCopy(std::wstring_view text);

// Removes white space (as iswspace defines it) at both ends, in place.
void Trim(std::wstring& text);

// Replaces every occurrence of `what` in `in` by `with`, left to right, without rescanning the
// inserted text. Returns the number of replacements; an empty `what` replaces nothing.
size_t ReplaceAll(std::wstring_view what, std::wstring_view with, std::wstring& in);

// The pieces of `text` between occurrences of `delimiter`, in order. With skip_empty, empty
// pieces are dropped; without it, a text ending in the delimiter keeps an empty last piece and
// an empty text gives one empty piece. An empty delimiter gives the whole text.
std::vector<std::wstring> Split(std::wstring_view text, std::wstring_view delimiter,
                                bool skip_empty);

// Split at ";" keeping empty pieces (an empty text gives one empty piece).
std::vector<std::wstring> SplitSemicolon(std::wstring_view text);
std::vector<std::string> SplitSemicolon(std::string_view text);

}  // namespace util
