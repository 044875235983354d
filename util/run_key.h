// The current user's Run key: the programs started at log-on. The installer registers the
// launcher there and reads back where it lives. Free functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace util {

// Registry key of the programs started at log-on (under the current user).
inline constexpr const wchar_t* kRunKeyPath = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

// Longest Run value read back, in bytes of UTF-16 including the terminator.
inline constexpr size_t kMaxRunValueBytes = 512;

// Sets the string value `name` of the Run key to `command`. True on success.
bool WriteRunValue(std::wstring_view name, std::wstring_view command);

// The executable of the Run value `name`: the value trimmed; when it begins with a double quote,
// the text up to the closing quote (so a path with blanks survives), otherwise the text before
// the first blank; double quotes removed. Empty when the value is missing, not a string, or
// longer than kMaxRunValueBytes.
std::wstring ReadRunCommand(std::wstring_view name);

}  // namespace util
