// The string loader and the accessors of the blobs that md_resources links in.
#include "platform/resources.h"

#include <map>
#include <mutex>

// Defined by the generated assembly of md_resources.
extern "C" {
// Each blob lies between its begin symbol and its end symbol, so its size is end minus begin; the
// zero byte placed after each end symbol is not counted.
extern const char md_string_table_begin[];
extern const char md_string_table_end[];
extern const char md_skin_archive_begin[];
extern const char md_skin_archive_end[];
}

namespace platform {
namespace {

// Ids map to block id / 16 + 1 and entry id % 16; id 35, for example, is entry 3 of block 3, so
// block number 0 never occurs.
constexpr uint32_t kStringsPerBlock = 16;
constexpr size_t kBlockHeaderBytes = 6;  // 16-bit block number + 32-bit byte count

uint32_t ReadU16(std::string_view bytes, size_t at) {
  return static_cast<uint8_t>(bytes[at]) | static_cast<uint8_t>(bytes[at + 1]) << 8;
}

uint32_t ReadU32(std::string_view bytes, size_t at) {
  return ReadU16(bytes, at) | ReadU16(bytes, at + 2) << 16;
}

// Test overrides, keyed by string id; the mutex guards the map. It is a function-local static, so
// it is built on first use.
struct Overrides {
  std::mutex mutex;
  std::map<uint32_t, std::wstring> strings;
};

Overrides& TestOverrides() {
  static Overrides overrides;
  return overrides;
}

}  // namespace

// Walks the blocks in image order, skipping each unwanted one by its byte count, and uses the
// first block whose number matches; every count is checked against the bytes that remain, so a
// damaged image gives "" rather than a read past the end.
std::wstring LoadStringFromTable(std::string_view table, uint32_t id) {
  const uint32_t wanted_block = id / kStringsPerBlock + 1;
  const uint32_t entry = id % kStringsPerBlock;
  size_t at = 0;
  // at never exceeds table.size() here, so the unsigned subtraction cannot wrap.
  while (table.size() - at >= kBlockHeaderBytes) {
    const uint32_t number = ReadU16(table, at);
    const uint32_t length = ReadU32(table, at + 2);
    at += kBlockHeaderBytes;
    if (length > table.size() - at) return {};
    if (number != wanted_block) {
      at += length;
      continue;
    }
    std::string_view block = table.substr(at, length);
    size_t pos = 0;
    // Entries are variable-length, so entry i is reached by stepping over entries 0..i-1; a block
    // that ends before the wanted entry gives "".
    for (uint32_t i = 0;; ++i) {
      if (block.size() - pos < 2) return {};
      const size_t units = ReadU16(block, pos);
      pos += 2;
      if (units * 2 > block.size() - pos) return {};
      if (i == entry) {
        std::wstring text;
        text.reserve(units);
        for (size_t u = 0; u < units; ++u) {
          uint32_t c = ReadU16(block, pos + 2 * u);
          // Join surrogate pairs into one wide character.
          if (c >= 0xD800 && c < 0xDC00 && u + 1 < units) {
            const uint32_t low = ReadU16(block, pos + 2 * (u + 1));
            if (low >= 0xDC00 && low < 0xE000) {
              c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
              ++u;
            }
          }
          text.push_back(static_cast<wchar_t>(c));
        }
        return text;
      }
      pos += units * 2;
    }
  }
  return {};
}

// The lock is held only for the lookup; the table image is parsed after it is released.
std::wstring LoadResourceString(uint32_t id) {
  {
    Overrides& o = TestOverrides();
    std::lock_guard lock(o.mutex);
    auto it = o.strings.find(id);
    if (it != o.strings.end()) return it->second;
  }
  return LoadStringFromTable(StringTableImage(), id);
}

void SetResourceStringForTesting(uint32_t id, std::optional<std::wstring> value) {
  Overrides& o = TestOverrides();
  std::lock_guard lock(o.mutex);
  if (value) o.strings[id] = std::move(*value);
  else o.strings.erase(id);
}

std::string_view StringTableImage() {
  return {md_string_table_begin, static_cast<size_t>(md_string_table_end - md_string_table_begin)};
}

std::string_view SkinArchive() {
  return {md_skin_archive_begin, static_cast<size_t>(md_skin_archive_end - md_skin_archive_begin)};
}

}  // namespace platform
