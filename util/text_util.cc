// Text helpers. See text_util.h.
#include "util/text_util.h"

#include <cwctype>
#include <limits>
#include <type_traits>

#include "platform/text.h"

namespace util {
namespace {

// Rejects the surrogate range D800 to DFFF and any value above 10FFFF. Each unit is judged alone.
bool IsEncodable(wchar_t c) {
  uint32_t code = static_cast<uint32_t>(c);
  return code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF);
}

template <class Char>
bool IsSpaceChar(Char c) {
  // Converting to the unsigned type first keeps a negative char, such as a byte above 0x7F, from
  // sign-extending into a wint_t that iswspace is not defined for.
  return std::iswspace(static_cast<wint_t>(static_cast<std::make_unsigned_t<Char>>(c))) != 0;
}

template <class Int, class Char>
Int ParseLikeAtoi(std::basic_string_view<Char> text) {
  size_t i = 0;
  while (i < text.size() && IsSpaceChar(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == Char('+') || text[i] == Char('-'))) {
    negative = text[i] == Char('-');
    ++i;
  }
  // Accumulate as a negative number so that the type's minimum is reachable.
  constexpr Int kMin = std::numeric_limits<Int>::min();
  constexpr Int kMax = std::numeric_limits<Int>::max();
  Int value = 0;
  bool overflow = false;
  // Example: " -42x" skips the blank, records the sign, and stops at 'x' with value -42.
  for (; i < text.size() && text[i] >= Char('0') && text[i] <= Char('9'); ++i) {
    Int digit = static_cast<Int>(text[i] - Char('0'));
    // This check says whether value*10 - digit would fall below kMin, using truncating division.
    // For int32 with value -214748364, digit 9 gives a bound of -214748363, so it overflows. Digit
    // 8 gives -214748364, so it does not overflow, and the value reaches kMin exactly.
    if (value < (kMin + digit) / 10) {
      overflow = true;
      // After an overflow, digits are still consumed but leave the value alone, so parsing still
      // ends at the first non-digit.
      continue;
    }
    value = value * 10 - digit;
  }
  if (overflow) return negative ? kMin : kMax;
  if (negative) return value;
  // Positive text that reaches kMin, such as "2147483648" for int32, cannot be negated and
  // saturates at kMax. Any other value has its sign flipped.
  return value == kMin ? kMax : -value;
}

}  // namespace

std::string WideToAnsi(std::wstring_view text) {
  // The view is copied, because the replacement happens before the platform converter sees the
  // text.
  std::wstring cleaned(text);
  for (wchar_t& c : cleaned) {
    if (!IsEncodable(c)) c = L' ';
  }
  return platform::WideToUtf8(cleaned);
}

std::wstring AnsiToWide(std::string_view text) { return platform::Utf8ToWide(text); }
std::string WideToUtf8(std::wstring_view text) { return platform::WideToUtf8(text); }
std::wstring Utf8ToWide(std::string_view text) { return platform::Utf8ToWide(text); }

std::wstring IntToString(int32_t value) { return std::to_wstring(value); }
std::wstring IntToString(uint32_t value) { return std::to_wstring(value); }
std::wstring IntToString(int64_t value) { return std::to_wstring(value); }
std::wstring IntToString(uint64_t value) { return std::to_wstring(value); }
std::string IntToStringA(int32_t value) { return std::to_string(value); }
std::string IntToStringA(uint32_t value) { return std::to_string(value); }
std::string IntToStringA(int64_t value) { return std::to_string(value); }
std::string IntToStringA(uint64_t value) { return std::to_string(value); }

int32_t StringToInt(std::wstring_view text) { return ParseLikeAtoi<int32_t>(text); }
int64_t StringToInt64(std::wstring_view text) { return ParseLikeAtoi<int64_t>(text); }
int32_t StringToInt(std::string_view text) { return ParseLikeAtoi<int32_t>(text); }
int64_t StringToInt64(std::string_view text) { return ParseLikeAtoi<int64_t>(text); }

std::wstring ToLowerCopy(std::wstring_view text) { return platform::ToLower(text); }

void Trim(std::wstring& text) {
  size_t end = text.size();
  while (end > 0 && IsSpaceChar(text[end - 1])) --end;
  size_t begin = 0;
  while (begin < end && IsSpaceChar(text[begin])) ++begin;
  text = text.substr(begin, end - begin);
}

size_t ReplaceAll(std::wstring_view what, std::wstring_view with, std::wstring& in) {
  // An empty `what` is rejected before the loop. find would match it at every position and the
  // loop would never finish.
  if (what.empty()) return 0;
  std::wstring out;
  size_t count = 0;
  size_t pos = 0;
  while (true) {
    // Searching resumes after each match, in the original text only. For example, "aa" in "aaa" is
    // replaced once, at 0, and the last "a" is copied as it is.
    size_t hit = in.find(what, pos);
    if (hit == std::wstring::npos) break;
    out.append(in, pos, hit - pos);
    out.append(with);
    pos = hit + what.size();
    ++count;
  }
  // When nothing matched, `in` is left untouched and no copy is kept.
  if (count == 0) return 0;
  out.append(in, pos, std::wstring::npos);
  in = std::move(out);
  return count;
}

std::vector<std::wstring> Split(std::wstring_view text, std::wstring_view delimiter,
                                bool skip_empty) {
  std::vector<std::wstring> pieces;
  // An empty delimiter would match at every position, so the whole text becomes the only piece. An
  // empty text is dropped only under skip_empty.
  if (delimiter.empty()) {
    if (!(skip_empty && text.empty())) pieces.emplace_back(text);
    return pieces;
  }
  size_t pos = 0;
  while (true) {
    size_t hit = text.find(delimiter, pos);
    std::wstring_view piece =
        text.substr(pos, hit == std::wstring_view::npos ? std::wstring_view::npos : hit - pos);
    if (!(skip_empty && piece.empty())) pieces.emplace_back(piece);
    if (hit == std::wstring_view::npos) break;
    pos = hit + delimiter.size();
  }
  return pieces;
}

std::vector<std::wstring> SplitSemicolon(std::wstring_view text) {
  return Split(text, L";", false);
}

// Gives the same pieces as Split with ";" and no skipping, but over narrow text.
std::vector<std::string> SplitSemicolon(std::string_view text) {
  std::vector<std::string> pieces;
  size_t pos = 0;
  while (true) {
    size_t hit = text.find(';', pos);
    pieces.emplace_back(
        text.substr(pos, hit == std::string_view::npos ? std::string_view::npos : hit - pos));
    if (hit == std::string_view::npos) break;
    pos = hit + 1;
  }
  return pieces;
}

}  // namespace util
