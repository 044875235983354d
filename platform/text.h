// Text conversions between the program's wide strings and the byte forms it meets: UTF-8 (the
// ANSI code page here, JSON, HTTP bodies, host file names) and UTF-16 (little-endian on disk and
// on the wire). Also the case-insensitive comparison that Windows names (files, profile keys,
// registry keys) follow. Free functions, no state beyond a read-only locale; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// The replacement character that stands for undecodable input.
inline constexpr wchar_t kReplacementChar = 0xFFFD;

// UTF-8 of a wide string. Code points that cannot be encoded (surrogates, values above
// U+10FFFF) become U+FFFD. Never throws.
std::string WideToUtf8(std::wstring_view text);

// Wide string of UTF-8 bytes. Every invalid or truncated sequence becomes U+FFFD.
std::wstring Utf8ToWide(std::string_view bytes);

// UTF-16LE bytes (no byte order mark) of a wide string.
std::string WideToUtf16le(std::wstring_view text);

// Wide string of UTF-16LE bytes. An odd trailing byte and unpaired surrogates become U+FFFD.
std::wstring Utf16leToWide(std::string_view bytes);

// UTF-16 code units of a wide string.
std::u16string WideToUtf16(std::wstring_view text);

// Wide string of UTF-16 code units; unpaired surrogates become U+FFFD.
std::wstring Utf16ToWide(std::u16string_view units);

// Number of UTF-16 code units the wide string takes (characters above U+FFFF take two).
size_t Utf16Length(std::wstring_view text);

// Writes the UTF-16LE form of |text| at |out|, which must hold 2 * Utf16Length(text) bytes, and
// returns the bytes written. Allocates nothing: for writers that size their buffer first.
size_t WriteUtf16le(std::wstring_view text, uint8_t* out);

// Lower-case / upper-case copy, character by character, with the Unicode simple case mapping.
std::wstring ToLower(std::wstring_view text);
std::wstring ToUpper(std::wstring_view text);

// Lower-case mapping of one character.
wchar_t ToLowerChar(wchar_t c);

// True when both texts are equal without regard to case.
bool EqualsIgnoreCase(std::wstring_view a, std::wstring_view b);

// Three-way comparison without regard to case: <0, 0, >0.
int CompareIgnoreCase(std::wstring_view a, std::wstring_view b);

}  // namespace platform
