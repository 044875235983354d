// The printf-style formatter of the program, with the Windows conventions of its format texts:
// `%s` takes a string of the format's own width ("%s" wide in FormatW, narrow in FormatA), `%S`
// the other width, `%hs`/`%ls`/`%ws` name the width outright; `%d %i %u %x %X %o %c %e %f %g %p %%`
// with the flags `- + 0 space #`, widths, precisions, `*`, and the size prefixes `h hh l ll I I32
// I64 z j t L`. Arguments are checked against the conversion at run time: either string type is
// accepted (and converted), integers print by their own value whatever size prefix is given,
// and a missing or unusable argument prints a visible marker ("%!d(MISSING)", "%!d(BADTYPE)")
// instead of reading garbage. Free functions; any thread; serves every log line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

namespace platform {

// One argument of a format call, erased to what a conversion can use. Views point at the
// caller's arguments, which outlive the call.
struct FormatArg {
  enum class Kind : uint8_t { kSigned, kUnsigned, kDouble, kWide, kNarrow, kPointer, kNullString };
  Kind kind = Kind::kSigned;
  uint8_t bytes = 4;     // size of the original integer type, for %u of a negative int
  bool is_char = false;  // a char/wchar_t argument: %d prints its code, %c the character
  union {
    int64_t i;
    uint64_t u;
    double d;
    const void* p;
  };
  const void* text = nullptr;  // string data for kWide / kNarrow
  size_t length = 0;

  FormatArg() : i(0) {}
};

namespace format_internal {

template <class T>
FormatArg MakeArg(const T& value) {
  FormatArg a;
  using D = std::remove_cv_t<T>;
  if constexpr (std::is_same_v<D, bool>) {
    a.kind = FormatArg::Kind::kSigned;
    a.i = value ? 1 : 0;
  } else if constexpr (std::is_same_v<D, char> || std::is_same_v<D, wchar_t> ||
                       std::is_same_v<D, char16_t> || std::is_same_v<D, char32_t> ||
                       std::is_same_v<D, char8_t>) {
    a.kind = FormatArg::Kind::kUnsigned;
    a.is_char = true;
    a.bytes = sizeof(D);
    if constexpr (std::is_same_v<D, char>) {
      a.u = static_cast<unsigned char>(value);
    } else {
      a.u = static_cast<uint64_t>(value);
    }
  } else if constexpr (std::is_enum_v<D>) {
    return MakeArg(static_cast<std::underlying_type_t<D>>(value));
  } else if constexpr (std::is_integral_v<D> && std::is_signed_v<D>) {
    a.kind = FormatArg::Kind::kSigned;
    a.bytes = sizeof(D);
    a.i = static_cast<int64_t>(value);
  } else if constexpr (std::is_integral_v<D>) {
    a.kind = FormatArg::Kind::kUnsigned;
    a.bytes = sizeof(D);
    a.u = static_cast<uint64_t>(value);
  } else if constexpr (std::is_floating_point_v<D>) {
    a.kind = FormatArg::Kind::kDouble;
    a.d = static_cast<double>(value);
  } else if constexpr (std::is_array_v<D> &&
                       (std::is_same_v<std::remove_cv_t<std::remove_extent_t<D>>, wchar_t> ||
                        std::is_same_v<std::remove_cv_t<std::remove_extent_t<D>>, char>)) {
    // A character array: the text up to its first NUL, never past the array's end.
    using Ch = std::remove_cv_t<std::remove_extent_t<D>>;
    const std::basic_string_view<Ch> whole(value, std::extent_v<D>);
    const size_t nul = whole.find(Ch(0));
    a.kind = std::is_same_v<Ch, wchar_t> ? FormatArg::Kind::kWide : FormatArg::Kind::kNarrow;
    a.text = whole.data();
    a.length = nul == whole.npos ? whole.size() : nul;
  } else if constexpr (std::is_convertible_v<const T&, std::wstring_view> &&
                       !std::is_same_v<std::decay_t<T>, const wchar_t*> &&
                       !std::is_same_v<std::decay_t<T>, wchar_t*>) {
    std::wstring_view v = value;
    a.kind = FormatArg::Kind::kWide;
    a.text = v.data();
    a.length = v.size();
  } else if constexpr (std::is_convertible_v<const T&, std::string_view> &&
                       !std::is_same_v<std::decay_t<T>, const char*> &&
                       !std::is_same_v<std::decay_t<T>, char*>) {
    std::string_view v = value;
    a.kind = FormatArg::Kind::kNarrow;
    a.text = v.data();
    a.length = v.size();
  } else if constexpr (std::is_same_v<std::decay_t<T>, const wchar_t*> ||
                       std::is_same_v<std::decay_t<T>, wchar_t*>) {
    if (value == nullptr) {
      a.kind = FormatArg::Kind::kNullString;
    } else {
      std::wstring_view v = value;
      a.kind = FormatArg::Kind::kWide;
      a.text = v.data();
      a.length = v.size();
    }
  } else if constexpr (std::is_same_v<std::decay_t<T>, const char*> ||
                       std::is_same_v<std::decay_t<T>, char*>) {
    if (value == nullptr) {
      a.kind = FormatArg::Kind::kNullString;
    } else {
      std::string_view v = value;
      a.kind = FormatArg::Kind::kNarrow;
      a.text = v.data();
      a.length = v.size();
    }
  } else if constexpr (std::is_pointer_v<D> || std::is_null_pointer_v<D>) {
    a.kind = FormatArg::Kind::kPointer;
    a.p = reinterpret_cast<const void*>(value);
  } else {
    static_assert(sizeof(T) == 0,
                  "FormatW/FormatA take integers, floating point, characters, strings and "
                  "pointers only");
  }
  return a;
}

// The engines behind the templates. `ok` (optional) is cleared when a marker was printed.
std::wstring FormatWideArgs(std::wstring_view fmt, const FormatArg* args, size_t count, bool* ok);
std::string FormatNarrowArgs(std::string_view fmt, const FormatArg* args, size_t count, bool* ok);

}  // namespace format_internal

// Formats a wide format text with the arguments. Never fails: problems show as markers.
template <class... A>
std::wstring FormatW(std::wstring_view fmt, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return format_internal::FormatWideArgs(fmt, nullptr, 0, nullptr);
  } else {
    const FormatArg erased[] = {format_internal::MakeArg(args)...};
    return format_internal::FormatWideArgs(fmt, erased, sizeof...(A), nullptr);
  }
}

// Formats a narrow (UTF-8) format text with the arguments; wide strings are written as UTF-8.
template <class... A>
std::string FormatA(std::string_view fmt, const A&... args) {
  if constexpr (sizeof...(A) == 0) {
    return format_internal::FormatNarrowArgs(fmt, nullptr, 0, nullptr);
  } else {
    const FormatArg erased[] = {format_internal::MakeArg(args)...};
    return format_internal::FormatNarrowArgs(fmt, erased, sizeof...(A), nullptr);
  }
}

// As FormatW, but nothing when the format is malformed or an argument is missing or unusable.
template <class... A>
std::optional<std::wstring> TryFormatW(std::wstring_view fmt, const A&... args) {
  bool ok = true;
  std::wstring out;
  if constexpr (sizeof...(A) == 0) {
    out = format_internal::FormatWideArgs(fmt, nullptr, 0, &ok);
  } else {
    const FormatArg erased[] = {format_internal::MakeArg(args)...};
    out = format_internal::FormatWideArgs(fmt, erased, sizeof...(A), &ok);
  }
  if (!ok) return std::nullopt;
  return out;
}

// As FormatA, but nothing when the format is malformed or an argument is missing or unusable.
template <class... A>
std::optional<std::string> TryFormatA(std::string_view fmt, const A&... args) {
  bool ok = true;
  std::string out;
  if constexpr (sizeof...(A) == 0) {
    out = format_internal::FormatNarrowArgs(fmt, nullptr, 0, &ok);
  } else {
    const FormatArg erased[] = {format_internal::MakeArg(args)...};
    out = format_internal::FormatNarrowArgs(fmt, erased, sizeof...(A), &ok);
  }
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace platform
