// The registry of this world: HKEY_CURRENT_USER and HKEY_LOCAL_MACHINE, each a hive file under
// <root>/registry/ holding keys with typed values. Key paths and value names compare without
// regard to case. Every write rewrites its hive through a temporary file and a rename under a
// lock file, so that readers in any process see the old or the new hive, never a torn one.
// Free functions; any thread, any process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform {

enum class RegRoot { CurrentUser, LocalMachine };

enum class RegType : uint32_t {
  kNone = 0,
  kSz = 1,
  kExpandSz = 2,
  kBinary = 3,
  kDword = 4,
  kQword = 11
};

// Reading a value of another type than asked fails with this code.
inline constexpr uint32_t kErrorUnsupportedType = 1630;

// A string value (REG_SZ or REG_EXPAND_SZ, unexpanded). Nothing, with the last error set, when
// the key or value is missing (kErrorFileNotFound) or the value has another type
// (kErrorUnsupportedType).
std::optional<std::wstring> RegGetString(RegRoot root, std::wstring_view key,
                                         std::wstring_view name);

// A DWORD value; failures as for RegGetString.
std::optional<uint32_t> RegGetDword(RegRoot root, std::wstring_view key, std::wstring_view name);

// A binary value; failures as for RegGetString.
std::optional<std::string> RegGetBinary(RegRoot root, std::wstring_view key,
                                        std::wstring_view name);

// The type of a value, or kNone when it is missing.
RegType RegGetType(RegRoot root, std::wstring_view key, std::wstring_view name);

// Set a value of the given type, creating the key and the keys above it. An empty name is the
// key's default value.
bool RegSetString(RegRoot root, std::wstring_view key, std::wstring_view name,
                  std::wstring_view value);
bool RegSetDword(RegRoot root, std::wstring_view key, std::wstring_view name, uint32_t value);
bool RegSetBinary(RegRoot root, std::wstring_view key, std::wstring_view name,
                  std::string_view value);

// Creates a key and the keys above it; true when it exists afterwards.
bool RegCreateKey(RegRoot root, std::wstring_view key);

// True when the key exists.
bool RegKeyExists(RegRoot root, std::wstring_view key);

// The names of the key's values, in the order they were first set.
std::vector<std::wstring> RegValueNames(RegRoot root, std::wstring_view key);

// Deletes a value; kErrorFileNotFound when the key or value is missing.
bool RegDeleteValue(RegRoot root, std::wstring_view key, std::wstring_view name);

// Deletes a key with its values; kErrorFileNotFound when missing, kErrorAccessDenied when it
// still has subkeys (as RegDeleteKey does).
bool RegDeleteKey(RegRoot root, std::wstring_view key);

}  // namespace platform
