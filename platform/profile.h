// The profile (INI) file functions: sections and keys looked up without regard to case, values
// cut to the caller's buffer, defaults for what is missing, and writes that keep the file's
// encoding (a file that starts with FF FE is UTF-16LE, any other UTF-8) and create a missing
// file (as UTF-8). Files are read on every call; writes replace the file atomically and are
// serialised within the process. Any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

// The value of `key` in `section` of `file`, without surrounding blanks and quotes, or
// `default_value` when the file, section or key is missing. The result holds at most
// max_units - 1 UTF-16 units, as a buffer of max_units units with its terminator would; 0 units
// give an empty text. A file without a directory part is looked for in "C:\windows".
std::wstring GetPrivateProfileString(std::wstring_view section, std::wstring_view key,
                                     std::wstring_view default_value, std::wstring_view file,
                                     size_t max_units);

// The value of `key` read as a decimal integer (sign allowed, parsing stops at the first
// non-digit, "0x" introduces hex), or `default_value` when the key is missing or empty.
int GetPrivateProfileInt(std::wstring_view section, std::wstring_view key, int default_value,
                         std::wstring_view file);

// Sets `key` in `section` to `value`, replacing the first existing entry in place and keeping
// every other line; a missing section is appended. No value deletes the key; no key deletes the
// whole section. Fails (last error) when the file cannot be written, is read-only
// (kErrorAccessDenied), or a name or value contains a line break or a name the syntax cannot
// hold (kErrorInvalidParameter).
bool WritePrivateProfileString(std::wstring_view section, std::optional<std::wstring_view> key,
                               std::optional<std::wstring_view> value, std::wstring_view file);

// The names of the sections of `file`, in file order (empty when missing).
std::vector<std::wstring> GetPrivateProfileSectionNames(std::wstring_view file);

// The keys of `section` in `file`, in file order (empty when missing).
std::vector<std::wstring> GetPrivateProfileKeys(std::wstring_view section, std::wstring_view file);

}  // namespace platform
