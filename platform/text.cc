// UTF-8 / UTF-16 codecs and case folding for the wide strings of the program.
#include "platform/text.h"

#include <locale.h>
#include <wctype.h>
#include <algorithm>

namespace platform {
namespace {

constexpr char32_t kMaxCodePoint = 0x10FFFF;
constexpr char32_t kSurrogateFirst = 0xD800;
constexpr char32_t kSurrogateLast = 0xDFFF;
constexpr char32_t kHighSurrogateLast = 0xDBFF;

// Covers high and low surrogates, D800 through DFFF.
bool IsSurrogate(char32_t c) { return c >= kSurrogateFirst && c <= kSurrogateLast; }

// Turns a wchar_t that is not a Unicode scalar value into kReplacementChar, so that the encoders
// never emit a lone surrogate. With a 32-bit signed wchar_t, a negative value converts to a
// char32_t above 0x10FFFF and is replaced as well.
char32_t Sanitize(wchar_t c) {
  auto cp = static_cast<char32_t>(c);
  if (cp > kMaxCodePoint || IsSurrogate(cp)) return kReplacementChar;
  return cp;
}

// A UTF-8 locale for towlower_l/towupper_l; the process locale is left alone.
locale_t Utf8Locale() {
  // Built once, on first use. When neither locale name exists it stays null, and the case
  // functions then leave non-ASCII characters unchanged.
  static const locale_t locale = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    if (!l) l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(nullptr));
    return l;
  }();
  return locale;
}

// Code points below 0x10000 take one unit; larger ones take a surrogate pair, as in the tool's
// encoder.
void AppendUnit16(std::u16string& out, char32_t cp) {
  if (cp < 0x10000) {
    out.push_back(static_cast<char16_t>(cp));
    return;
  }
  cp -= 0x10000;
  out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
  out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
}

template <class Unit, class Get>
std::wstring DecodeUtf16(size_t count, Get get) {
  std::wstring out;
  out.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    char32_t u = get(i);
    if (u < kSurrogateFirst || u > kSurrogateLast) {
      out.push_back(static_cast<wchar_t>(u));
      continue;
    }
    if (u <= kHighSurrogateLast && i + 1 < count) {
      char32_t low = get(i + 1);
      if (low >= 0xDC00 && low <= kSurrogateLast) {
        out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00)));
        ++i;
        continue;
      }
    }
    out.push_back(kReplacementChar);
  }
  return out;
}

}  // namespace

// Encodes each sanitized character in one to four bytes, chosen by its range: U+00E9 gives 0xC0 |
// 3 = C3 and 0x80 | 0x29 = A9.
std::string WideToUtf8(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    char32_t c = Sanitize(wc);
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

// Decodes UTF-8 into wide characters. Lead bytes C0, C1, F5-FF and stray continuation bytes each
// give one kReplacementChar; the min check rejects overlong forms, and the range checks reject
// values above 0x10FFFF and encoded surrogates.
std::wstring Utf8ToWide(std::string_view bytes) {
  std::wstring out;
  out.reserve(bytes.size());
  const size_t n = bytes.size();
  size_t i = 0;
  while (i < n) {
    auto b0 = static_cast<unsigned char>(bytes[i]);
    if (b0 < 0x80) {
      out.push_back(static_cast<wchar_t>(b0));
      ++i;
      continue;
    }
    int extra = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
      extra = 1;
      cp = b0 & 0x1F;
      min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
      extra = 2;
      cp = b0 & 0x0F;
      min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
      extra = 3;
      cp = b0 & 0x07;
      min = 0x10000;
    } else {
      out.push_back(kReplacementChar);
      ++i;
      continue;
    }
    size_t j = i + 1;
    bool ok = true;
    for (int k = 0; k < extra; ++k, ++j) {
      if (j >= n || (static_cast<unsigned char>(bytes[j]) & 0xC0) != 0x80) {
        ok = false;
        break;
      }
      cp = (cp << 6) | (static_cast<unsigned char>(bytes[j]) & 0x3F);
    }
    if (!ok || cp < min || cp > kMaxCodePoint || IsSurrogate(cp)) {
      // One replacement for the maximal invalid prefix; resume at the first byte not consumed.
      out.push_back(kReplacementChar);
      // When all continuation bytes were read, j is past them all, so ED A0 80 (an encoded
      // surrogate) yields a single replacement. Otherwise j points at the offending byte, which is
      // read again as a new lead: E4 41 gives a replacement and then 'A'.
      i = ok ? j : std::max(j, i + 1);
      continue;
    }
    out.push_back(static_cast<wchar_t>(cp));
    i = j;
  }
  return out;
}

std::u16string WideToUtf16(std::wstring_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (wchar_t wc : text) AppendUnit16(out, Sanitize(wc));
  return out;
}

std::wstring Utf16ToWide(std::u16string_view units) {
  return DecodeUtf16<char16_t>(units.size(), [&](size_t i) { return char32_t(units[i]); });
}

std::string WideToUtf16le(std::wstring_view text) {
  std::u16string units = WideToUtf16(text);
  std::string out;
  // Two bytes per unit, low byte first.
  out.resize(units.size() * 2);
  for (size_t i = 0; i < units.size(); ++i) {
    out[2 * i] = static_cast<char>(units[i] & 0xFF);
    out[2 * i + 1] = static_cast<char>(units[i] >> 8);
  }
  return out;
}

std::wstring Utf16leToWide(std::string_view bytes) {
  const size_t units = bytes.size() / 2;
  std::wstring out = DecodeUtf16<char16_t>(units, [&](size_t i) {
    return char32_t(static_cast<unsigned char>(bytes[2 * i]) |
                    (static_cast<unsigned char>(bytes[2 * i + 1]) << 8));
  });
  // A trailing odd byte cannot form a unit and adds one replacement at the end.
  if (bytes.size() % 2 != 0) out.push_back(kReplacementChar);
  return out;
}

// Counts the UTF-16 units that WriteUtf16le writes for the same text, so a caller needs 2 *
// Utf16Length(text) bytes at `out`.
size_t Utf16Length(std::wstring_view text) {
  size_t n = 0;
  for (wchar_t wc : text) n += Sanitize(wc) >= 0x10000 ? 2 : 1;
  return n;
}

// Writes without bounds checks and returns the number of bytes written, two per unit.
size_t WriteUtf16le(std::wstring_view text, uint8_t* out) {
  uint8_t* p = out;
  auto put = [&p](char32_t unit) {
    *p++ = static_cast<uint8_t>(unit & 0xFF);
    *p++ = static_cast<uint8_t>((unit >> 8) & 0xFF);
  };
  for (wchar_t wc : text) {
    const char32_t c = Sanitize(wc);
    if (c < 0x10000) {
      put(c);
      continue;
    }
    const char32_t v = c - 0x10000;
    put(0xD800 + (v >> 10));
    put(0xDC00 + (v & 0x3FF));
  }
  return static_cast<size_t>(p - out);
}

wchar_t ToLowerChar(wchar_t c) {
  // ASCII is folded without the locale; other characters go through towlower_l.
  if (c < 0x80) return (c >= L'A' && c <= L'Z') ? wchar_t(c + 32) : c;
  locale_t l = Utf8Locale();
  return l ? static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), l)) : c;
}

static wchar_t ToUpperChar(wchar_t c) {
  if (c < 0x80) return (c >= L'a' && c <= L'z') ? wchar_t(c - 32) : c;
  locale_t l = Utf8Locale();
  return l ? static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), l)) : c;
}

std::wstring ToLower(std::wstring_view text) {
  std::wstring out(text);
  for (wchar_t& c : out) c = ToLowerChar(c);
  return out;
}

std::wstring ToUpper(std::wstring_view text) {
  std::wstring out(text);
  for (wchar_t& c : out) c = ToUpperChar(c);
  return out;
}

// Compares lowercased units by their wchar_t values; when one string is a prefix of the other, the
// shorter sorts first: "ab" against "ABC" gives -1, and "abc" against "ABD" also gives -1.
int CompareIgnoreCase(std::wstring_view a, std::wstring_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    wchar_t x = ToLowerChar(a[i]);
    wchar_t y = ToLowerChar(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool EqualsIgnoreCase(std::wstring_view a, std::wstring_view b) {
  // Folding maps one unit to one unit, so strings of different lengths can never be equal and are
  // rejected before any folding.
  return a.size() == b.size() && CompareIgnoreCase(a, b) == 0;
}

}  // namespace platform
