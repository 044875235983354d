/*
 * Walks the records that FileLogger writes. Each Next reads the 4-byte little-endian length,
 * checks it, deciphers the whole blocks and advances. The first damaged record sets failed_ for
 * good, so later calls return false without moving.
 */
#include "logger/log_reader.h"

#include <string>

#include "logger/tea_cipher.h"
#include "platform/format.h"
#include "platform/text.h"

namespace {
constexpr size_t kLengthPrefixBytes = 4;
}  // namespace

bool LogReader::Next(std::wstring* line) {
  if (failed_ || position_ >= bytes_.size()) return false;
  const size_t start = position_;
  const size_t left = bytes_.size() - position_;
  auto fail = [&](const char* what) {
    failed_ = true;
    error_offset_ = start;
    error_ = what;
    return false;
  };
  if (left < kLengthPrefixBytes) return fail("record length cut off");
  const auto* p = reinterpret_cast<const uint8_t*>(bytes_.data() + position_);
  const uint32_t n = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                     static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
  if (n % 2 != 0) return fail("record length is odd (not UTF-16)");
  // left is at least 4 here, so the subtraction cannot wrap; for example, 6 bytes left with a
  // length of 4 fails, since only 2 bytes follow the prefix.
  if (n > left - kLengthPrefixBytes) return fail("record cut off");
  std::string record(bytes_.substr(position_ + kLengthPrefixBytes, n));
  TeaDecipherWholeBlocks(reinterpret_cast<uint8_t*>(record.data()), record.size());
  position_ += kLengthPrefixBytes + n;
  *line = platform::Utf16leToWide(record);
  return true;
}
