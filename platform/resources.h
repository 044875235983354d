// The program's built-in resources: the string table (language 2052) and the skin archive
// (type "ZIPRES", id 150), both generated at build time and linked into the executable by the
// md_resources library. Read-only data; any thread (the test override: main thread).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Ids of the string table.
inline constexpr uint32_t kStringPromotionId = 1;
inline constexpr uint32_t kStringGameId = 2;
inline constexpr uint32_t kStringCaption = 3;

// Type and id under which the skin archive is stored.
inline constexpr std::wstring_view kSkinResourceType = L"ZIPRES";
inline constexpr uint32_t kSkinResourceId = 150;

// Loads string `id` of the built-in table; a missing block or an empty entry gives "".
// A test override set for `id` wins.
std::wstring LoadResourceString(uint32_t id);

// Loads string `id` from a string table image: a sequence of blocks, each a 16-bit little-
// endian block number (id / 16 + 1), a 32-bit little-endian byte count and that many bytes
// holding 16 entries (16-bit length + that many UTF-16LE units). Block number 0 never exists.
// A missing block, a zero-length entry or a damaged image gives "".
std::wstring LoadStringFromTable(std::string_view table, uint32_t id);

// Test only: makes LoadResourceString(id) return `value`; nullopt removes the override.
void SetResourceStringForTesting(uint32_t id, std::optional<std::wstring> value);

// The string table image linked into the program.
std::string_view StringTableImage();

// The bytes of the skin archive (a zip file; an empty archive when the skin has no files).
std::string_view SkinArchive();

}  // namespace platform
