// The format engine behind FormatW/FormatA: one parser for both widths, numbers through
// snprintf with a conversion pattern we build ourselves (never the caller's format), strings and
// characters converted and padded here.
#include "platform/format.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "platform/text.h"

namespace platform::format_internal {
namespace {

using Kind = FormatArg::Kind;

// Widths and precisions beyond this are clamped: no format of ours needs more, and a runaway
// number must not allocate without bound.
constexpr int kMaxWidth = 1024;
// Printed for a null %s/%S argument; it goes through the same precision cut and width padding as
// any other text, so "%.3s" of a null string gives "(nu".
constexpr const char* kNullText = "(null)";

// Length modifiers as parsed. Only kShort and kChar change a value, by truncation in SignedValue
// and UnsignedValue; the others leave the 64-bit value as it is.
enum class Size { kDefault, kChar, kShort, kLong, kLongLong };

// One parsed conversion. A width of 0 means none, and a precision of -1 means none, as in printf.
struct Spec {
  bool left = false;
  bool plus = false;
  bool space = false;
  bool alt = false;
  bool zero = false;
  int width = 0;
  int precision = -1;
  Size size = Size::kDefault;
  bool size_narrow = false;  // h / hs: the string or char argument is named narrow
  bool size_wide = false;    // l / w: named wide
  char conv = 0;
};

// Output sink shared by every append helper. `ok` may be null; then failures show only as markers
// in the text.
template <class CharT>
struct Writer {
  std::basic_string<CharT>& out;
  bool* ok;

  void Fail() {
    if (ok) *ok = false;
  }
  void Ascii(std::string_view s) {
    for (char c : s) out.push_back(static_cast<CharT>(static_cast<unsigned char>(c)));
  }
  void Pad(int n) {
    if (n > 0) out.append(static_cast<size_t>(n), static_cast<CharT>(' '));
  }
  // "%!d(MISSING)" and friends: visible in the output, and the call is marked failed.
  void Marker(char conv, std::string_view what) {
    Fail();
    Ascii("%!");
    if (conv) out.push_back(static_cast<CharT>(conv));
    Ascii("(");
    Ascii(what);
    Ascii(")");
  }
};

// Keeps a parsed width or precision within 0..kMaxWidth: 5000 becomes 1024, and a negative value
// becomes 0.
int Clamp(long v) { return static_cast<int>(std::clamp<long>(v, 0, kMaxWidth)); }

bool IsIntegerKind(const FormatArg& a) {
  return a.kind == Kind::kSigned || a.kind == Kind::kUnsigned || a.kind == Kind::kPointer;
}

// Keeps the low `bytes` bytes, e.g. 0xFFFFFFFFFFFFFFFF with 2 bytes gives 0xFFFF. Eight or more
// bytes return v unchanged, which also keeps the shift below 64 bits.
uint64_t MaskToBytes(uint64_t v, unsigned bytes) {
  if (bytes >= 8) return v;
  return v & ((uint64_t{1} << (bytes * 8)) - 1);
}

// Treats the top bit of the low `bytes` bytes as the sign. For 0xFF with 1 byte, the value shifts
// left by 56 and then arithmetically right by 56, giving -1.
int64_t SignExtend(uint64_t v, unsigned bytes) {
  if (bytes >= 8) return static_cast<int64_t>(v);
  const unsigned shift = 64 - bytes * 8;
  return static_cast<int64_t>(v << shift) >> shift;
}

// The value of an integer argument as a signed conversion sees it.
int64_t SignedValue(const FormatArg& a, Size size) {
  // An unsigned argument sign-extends from its own width, so a 4-byte 0xFFFFFFFF prints as -1
  // under %d. A pointer uses its address. Then h truncates, so 70000 (0x11170) under %hd becomes
  // 0x1170, which is 4464.
  int64_t v = a.kind == Kind::kSigned ? a.i : SignExtend(a.u, a.bytes);
  if (a.kind == Kind::kPointer) v = static_cast<int64_t>(reinterpret_cast<uintptr_t>(a.p));
  if (size == Size::kShort) return static_cast<int16_t>(v);
  if (size == Size::kChar) return static_cast<int8_t>(v);
  return v;
}

// The value of an integer argument as an unsigned conversion sees it: a negative int is read
// as the unsigned number of its own width, as the caller's compiler would have passed it.
uint64_t UnsignedValue(const FormatArg& a, Size size) {
  // A signed -1 passed as 4 bytes becomes 0xFFFFFFFF, which is 4294967295 under %u; %hhu then
  // keeps only the low byte, giving 255.
  uint64_t v = a.kind == Kind::kSigned ? MaskToBytes(static_cast<uint64_t>(a.i), a.bytes) : a.u;
  if (a.kind == Kind::kPointer) v = reinterpret_cast<uintptr_t>(a.p);
  if (size == Size::kShort) return static_cast<uint16_t>(v);
  if (size == Size::kChar) return static_cast<uint8_t>(v);
  return v;
}

// A printf conversion pattern "%<flags><width>.<precision><length><conv>" for snprintf, built in
// place (no allocation on the path of every log line).
struct NumberSpec {
  char text[48];

  // Width and precision are already clamped to at most 4 digits, so each to_chars fits before its
  // bound, and the length and conversion that follow stay inside the 48 bytes. Example: left,
  // width 8, precision 3, "ll", 'd' gives "%-8.3lld".
  NumberSpec(const Spec& s, const char* length, char conv) {
    char* p = text;
    *p++ = '%';
    if (s.left) *p++ = '-';
    if (s.plus) *p++ = '+';
    if (s.space) *p++ = ' ';
    if (s.alt) *p++ = '#';
    if (s.zero) *p++ = '0';
    if (s.width > 0) p = std::to_chars(p, text + 24, s.width).ptr;
    if (s.precision >= 0) {
      *p++ = '.';
      p = std::to_chars(p, text + 36, s.precision).ptr;
    }
    while (*length) *p++ = *length++;
    *p++ = conv;
    *p = '\0';
  }
  // The conversion letter is always the last character written, so the failure marker can recover
  // it from the pattern.
  char conv() const { return text[std::char_traits<char>::length(text) - 1]; }
};

// True when the conversion pattern is a bare conversion ("%d", "%.2f"): such numbers go through
// to_chars, which gives the same digits as printf without parsing a format.
bool IsPlain(const Spec& s) {
  // Precision is left to the callers: integers with a precision go through snprintf, while "%.2f"
  // still takes to_chars.
  return !s.left && !s.plus && !s.space && !s.alt && !s.zero && s.width == 0;
}

template <class CharT, class V>
void AppendNumber(Writer<CharT>& w, const NumberSpec& pattern, V value) {
  char buf[kMaxWidth * 2 + 64];
  // The pattern comes from NumberSpec, so the caller's format text never reaches snprintf. A
  // negative result is shown as a BADFORMAT marker instead of digits.
  int n = std::snprintf(buf, sizeof buf, pattern.text, value);
  if (n < 0) {
    w.Marker(pattern.conv(), "BADFORMAT");
    return;
  }
  // n is the length snprintf wanted, so when it exceeds the buffer only what was actually written
  // is kept, excluding the terminator.
  w.Ascii(std::string_view(buf, std::min<size_t>(static_cast<size_t>(n), sizeof buf - 1)));
}

template <class CharT, class V>
void AppendPlainInteger(Writer<CharT>& w, V value, int base, bool upper) {
  char buf[72];
  // to_chars writes lowercase hex digits; they are upper-cased here for %X. 72 bytes hold 64
  // binary digits plus a sign, more than bases 8 to 16 need.
  char* end = std::to_chars(buf, buf + sizeof buf, value, base).ptr;
  if (upper) {
    for (char* p = buf; p != end; ++p)
      *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
  }
  w.Ascii(std::string_view(buf, size_t(end - buf)));
}

// Appends text of either width to the output, cut to `precision` units of the output's width
// (never inside a UTF-8 sequence) and padded to the width.
template <class CharT>
void AppendText(Writer<CharT>& w, const Spec& s, const FormatArg& a) {
  std::basic_string<CharT> converted;
  std::basic_string_view<CharT> text;
  // Wide output takes wide text as it is and converts narrow text from UTF-8; narrow output does
  // the reverse, so either width of argument works with either entry point.
  if constexpr (std::is_same_v<CharT, wchar_t>) {
    if (a.kind == Kind::kWide) {
      text = {static_cast<const wchar_t*>(a.text), a.length};
    } else {
      converted = Utf8ToWide({static_cast<const char*>(a.text), a.length});
      text = converted;
    }
  } else {
    if (a.kind == Kind::kNarrow) {
      text = {static_cast<const char*>(a.text), a.length};
    } else {
      converted = WideToUtf8({static_cast<const wchar_t*>(a.text), a.length});
      text = converted;
    }
  }
  if (s.precision >= 0 && text.size() > static_cast<size_t>(s.precision)) {
    size_t cut = static_cast<size_t>(s.precision);
    if constexpr (std::is_same_v<CharT, char>) {
      while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    }
    text = text.substr(0, cut);
  }
  // When the text is longer than the width, pad is negative and Pad writes nothing.
  const int pad = s.width - static_cast<int>(text.size());
  if (!s.left) w.Pad(pad);
  w.out.append(text);
  if (s.left) w.Pad(pad);
}

template <class CharT>
void AppendChar(Writer<CharT>& w, const Spec& s, const FormatArg& a) {
  uint64_t code = a.kind == Kind::kSigned ? static_cast<uint64_t>(a.i) : a.u;
  std::basic_string<CharT> ch;
  if constexpr (std::is_same_v<CharT, wchar_t>) {
    // A one-byte char at 0x80 or above is not a whole character on its own, so it becomes the
    // replacement character, as does any code beyond the Unicode range.
    if (a.is_char && a.bytes == 1 && code >= 0x80) code = kReplacementChar;
    if (code > 0x10FFFF) code = kReplacementChar;
    ch.push_back(static_cast<wchar_t>(code));
  } else {
    // One-byte char arguments go out as raw bytes; wider codes go through UTF-8 encoding.
    if (a.is_char && a.bytes == 1) {
      ch.push_back(static_cast<char>(code));
    } else {
      if (code > 0x10FFFF) code = kReplacementChar;
      ch = WideToUtf8(std::wstring(1, static_cast<wchar_t>(code)));
    }
  }
  // A character counts as one unit for padding, even when its UTF-8 form takes several bytes.
  const int pad = s.width - 1;
  if (!s.left) w.Pad(pad);
  w.out.append(ch);
  if (s.left) w.Pad(pad);
}

template <class CharT>
void Convert(Writer<CharT>& w, const Spec& s, const FormatArg* a) {
  const char conv = s.conv;
  if (!a) {
    w.Marker(conv, "MISSING");
    return;
  }
  switch (conv) {
    case 'd':
    case 'i': {
      if (!IsIntegerKind(*a)) return w.Marker(conv, "BADTYPE");
      // With no flags, width or precision, to_chars produces the digits directly. Otherwise
      // snprintf gets an "ll" pattern, because the value has already been widened to 64 bits.
      if (IsPlain(s) && s.precision < 0)
        return AppendPlainInteger(w, SignedValue(*a, s.size), 10, false);
      AppendNumber(w, NumberSpec(s, "ll", 'd'), static_cast<long long>(SignedValue(*a, s.size)));
      return;
    }
    case 'u':
    case 'o':
    case 'x':
    case 'X': {
      if (!IsIntegerKind(*a)) return w.Marker(conv, "BADTYPE");
      if (IsPlain(s) && s.precision < 0) {
        const int base = conv == 'u' ? 10 : conv == 'o' ? 8 : 16;
        return AppendPlainInteger(w, UnsignedValue(*a, s.size), base, conv == 'X');
      }
      AppendNumber(w, NumberSpec(s, "ll", conv),
                   static_cast<unsigned long long>(UnsignedValue(*a, s.size)));
      return;
    }
    case 'e':
    case 'E':
    case 'f':
    case 'F':
    case 'g':
    case 'G':
    case 'a':
    case 'A': {
      // Integers convert to double; char arguments, pointers and strings are rejected.
      double v;
      if (a->kind == Kind::kDouble) {
        v = a->d;
      } else if (a->kind == Kind::kSigned) {
        v = static_cast<double>(a->i);
      } else if (a->kind == Kind::kUnsigned && !a->is_char) {
        v = static_cast<double>(a->u);
      } else {
        return w.Marker(conv, "BADTYPE");
      }
      // "%.Nf" with a finite magnitude under 1e15 goes through to_chars. Other values, or a
      // to_chars error, fall back to snprintf.
      if (conv == 'f' && IsPlain(s) && s.precision >= 0 && std::isfinite(v) &&
          std::fabs(v) < 1e15) {
        char buf[64];
        const auto r =
            std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, s.precision);
        if (r.ec == std::errc()) return w.Ascii(std::string_view(buf, size_t(r.ptr - buf)));
      }
      AppendNumber(w, NumberSpec(s, "", conv), v);
      return;
    }
    case 'c':
    case 'C': {
      if (a->kind != Kind::kSigned && a->kind != Kind::kUnsigned) {
        return w.Marker(conv, "BADTYPE");
      }
      AppendChar(w, s, *a);
      return;
    }
    case 's':
    case 'S': {
      if (a->kind == Kind::kNullString) {
        FormatArg null_text;
        null_text.kind = Kind::kNarrow;
        null_text.text = kNullText;
        null_text.length = std::char_traits<char>::length(kNullText);
        AppendText(w, s, null_text);
        return;
      }
      if (a->kind != Kind::kWide && a->kind != Kind::kNarrow) return w.Marker(conv, "BADTYPE");
      AppendText(w, s, *a);
      return;
    }
    case 'p': {
      if (!IsIntegerKind(*a)) return w.Marker(conv, "BADTYPE");
      // %p prints zero-padded uppercase hex with at least two digits per pointer byte, so 255 on a
      // 64-bit build prints 00000000000000FF. The alt flag is dropped, so there is no prefix. The
      // precision is removed because printf ignores the 0 flag when a precision is given.
      Spec p = s;
      p.zero = true;
      p.alt = false;
      p.width = std::max(s.width, static_cast<int>(sizeof(void*) * 2));
      p.precision = -1;
      AppendNumber(w, NumberSpec(p, "ll", 'X'),
                   static_cast<unsigned long long>(UnsignedValue(*a, Size::kDefault)));
      return;
    }
    default: w.Marker(conv, "BADVERB");
  }
}

template <class CharT>
std::basic_string<CharT> Run(std::basic_string_view<CharT> fmt, const FormatArg* args, size_t count,
                             bool* ok) {
  std::basic_string<CharT> out;
  // Only a capacity guess of 16 units per argument; the string grows past it as needed.
  out.reserve(fmt.size() + count * 16);
  Writer<CharT> w{out, ok};
  size_t next_arg = 0;
  // Hands out arguments in order and returns nullptr once they run out. Each conversion consumes
  // one, and each '*' consumes one more before it.
  auto take = [&]() -> const FormatArg* { return next_arg < count ? &args[next_arg++] : nullptr; };
  // A '*' argument must be a non-char integer and is clamped to ±1024. On failure the argument is
  // still consumed and the conversion is reported as BADWIDTH.
  auto take_int = [&](int* value) -> bool {
    const FormatArg* a = take();
    if (!a || !IsIntegerKind(*a) || a->is_char) return false;
    *value = static_cast<int>(
        std::clamp<int64_t>(SignedValue(*a, Size::kDefault), -kMaxWidth, kMaxWidth));
    return true;
  };

  const size_t n = fmt.size();
  size_t i = 0;
  while (i < n) {
    const size_t pct = fmt.find(static_cast<CharT>('%'), i);
    if (pct == fmt.npos) {
      // Text without '%' is copied as it is, with no escaping.
      out.append(fmt.substr(i));
      break;
    }
    out.append(fmt.substr(i, pct - i));
    i = pct + 1;
    // Returns 0 past the end, so the parsing loops below stop at the end of the format without
    // their own bounds checks.
    auto at = [&](size_t k) -> CharT { return k < n ? fmt[k] : CharT(0); };

    Spec s;
    for (;; ++i) {
      const CharT c = at(i);
      if (c == '-') s.left = true;
      else if (c == '+') s.plus = true;
      else if (c == ' ') s.space = true;
      else if (c == '#') s.alt = true;
      else if (c == '0') s.zero = true;
      else break;
    }
    bool bad_star = false;
    if (at(i) == '*') {
      ++i;
      int width = 0;
      if (!take_int(&width)) bad_star = true;
      // A negative '*' width means left-justify, as in printf; "%*d" with -5 pads on the right to
      // 5.
      if (width < 0) {
        s.left = true;
        width = -width;
      }
      s.width = width;
    } else {
      long width = 0;
      while (at(i) >= '0' && at(i) <= '9')
        width = std::min<long>(width * 10 + (at(i++) - '0'), kMaxWidth);
      s.width = Clamp(width);
    }
    if (at(i) == '.') {
      ++i;
      if (at(i) == '*') {
        ++i;
        int precision = 0;
        if (!take_int(&precision)) bad_star = true;
        // A negative '*' precision counts as none.
        s.precision = precision < 0 ? -1 : precision;
      } else {
        long precision = 0;
        while (at(i) >= '0' && at(i) <= '9') {
          precision = std::min<long>(precision * 10 + (at(i++) - '0'), kMaxWidth);
        }
        s.precision = Clamp(precision);
      }
    }
    // Size prefixes; values print by their own type, so these only narrow h/hh and pick the
    // width of %c/%s arguments, which the argument's own type decides anyway.
    for (bool more = true; more;) {
      const CharT c = at(i);
      if (c == 'h') {
        ++i;
        s.size_narrow = true;
        // "hh" gives kChar; a third h goes back to kShort.
        s.size = s.size == Size::kShort ? Size::kChar : Size::kShort;
      } else if (c == 'l' || c == 'w') {
        ++i;
        s.size_wide = true;
        s.size = s.size == Size::kLong ? Size::kLongLong : Size::kLong;
      } else if (c == 'L' || c == 'z' || c == 'j' || c == 't') {
        ++i;
        s.size = Size::kLongLong;
      } else if (c == 'I') {
        ++i;
        const bool width64 = at(i) == '6' && at(i + 1) == '4';
        const bool width32 = at(i) == '3' && at(i + 1) == '2';
        if (width64 || width32) i += 2;
        // I, I32 and I64 all select kLongLong; I32 does not narrow.
        s.size = Size::kLongLong;
      } else {
        more = false;
      }
    }
    const CharT conv = at(i);
    // The format ended inside a conversion; a marker is written and parsing stops.
    if (conv == 0 || i >= n) {
      w.Marker(0, "NOVERB");
      break;
    }
    ++i;
    if (conv == '%') {
      out.push_back(static_cast<CharT>('%'));
      continue;
    }
    // A non-ASCII conversion character cannot be stored in Spec.conv, so it is reported under '?'.
    if (conv > 0x7F) {
      w.Marker('?', "BADVERB");
      continue;
    }
    s.conv = static_cast<char>(conv);
    if (s.conv == 'n') {
      // %n still consumes its argument, so the arguments after it stay aligned, but nothing is
      // written through it.
      take();
      w.Marker('n', "UNSUPPORTED");
      continue;
    }
    if (bad_star) {
      w.Marker(s.conv, "BADWIDTH");
      // The conversion's own argument is still consumed, so later conversions keep their
      // arguments.
      take();
      continue;
    }
    Convert(w, s, take());
  }
  return out;
}

}  // namespace

// `ok` is only ever set to false, never to true, so a caller that wants to read it sets it to true
// first; it may also be null.
std::wstring FormatWideArgs(std::wstring_view fmt, const FormatArg* args, size_t count, bool* ok) {
  return Run<wchar_t>(fmt, args, count, ok);
}

std::string FormatNarrowArgs(std::string_view fmt, const FormatArg* args, size_t count, bool* ok) {
  return Run<char>(fmt, args, count, ok);
}

}  // namespace platform::format_internal
