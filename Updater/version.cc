/*
 * Parses, formats and orders three-number versions. `ParseVersion` reads each number with
 * `ScanInt`, a `%d`-style scanner, requires a dot between numbers and only blanks after the last
 * one, and marks the result valid. `VersionLess` compares two valid values number by number, then
 * by revision.
 */
#include "Updater/version.h"

#include <cwctype>
#include <limits>

#include "platform/format.h"

namespace {

constexpr int kVersionNumbers = 3;

// One "%d" conversion: blanks, an optional sign, at least one digit. False on no digits or
// a value outside the 32-bit range.
bool ScanInt(std::wstring_view text, size_t& pos, int64_t& value) {
  while (pos < text.size() && std::iswspace(text[pos])) ++pos;
  bool negative = false;
  if (pos < text.size() && (text[pos] == L'+' || text[pos] == L'-')) {
    negative = text[pos] == L'-';
    ++pos;
  }
  const size_t digits_start = pos;
  int64_t magnitude = 0;
  while (pos < text.size() && text[pos] >= L'0' && text[pos] <= L'9') {
    magnitude = magnitude * 10 + (text[pos] - L'0');
    // The bound is one past the 32-bit maximum so that "-2147483648" still fits. Stopping here
    // keeps the int64 from overflowing on long digit runs.
    if (magnitude > static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1) return false;
    ++pos;
  }
  if (pos == digits_start) return false;
  // "+7" gives 7 and "-0" gives 0. "2147483648" without a minus sign fails the range check below.
  value = negative ? -magnitude : magnitude;
  return value >= std::numeric_limits<int32_t>::min() &&
         value <= std::numeric_limits<int32_t>::max();
}

}  // namespace

bool ParseVersion(std::wstring_view text, Version& out) {
  // Reset first, so every failed return leaves the all-zero, invalid value.
  out = Version{};
  uint16_t numbers[kVersionNumbers] = {};
  size_t pos = 0;
  for (int i = 0; i < kVersionNumbers; ++i) {
    if (i > 0) {
      // The dot must follow the previous number directly, while `ScanInt` skips blanks after it,
      // so "1. 2.3" parses and "1 .2.3" does not.
      if (pos >= text.size() || text[pos] != L'.') return false;
      ++pos;
    }
    int64_t value = 0;
    if (!ScanInt(text, pos, value)) return false;
    // Taken as unsigned, so a negative number is far above the limit.
    const uint32_t as_unsigned = static_cast<uint32_t>(static_cast<int32_t>(value));
    if (as_unsigned > Version::kMaxNumber) return false;
    numbers[i] = static_cast<uint16_t>(as_unsigned);
  }
  while (pos < text.size() && std::iswspace(text[pos])) ++pos;
  if (pos != text.size()) return false;
  out.major = numbers[0];
  out.minor = numbers[1];
  out.build = numbers[2];
  // The revision of a parsed version is always 0.
  out.flags = Version::kValidFlag;
  return true;
}

std::wstring FormatVersion(const Version& version) {
  return platform::FormatW(L"%u.%u.%u", static_cast<uint32_t>(version.major),
                           static_cast<uint32_t>(version.minor),
                           static_cast<uint32_t>(version.build));
}

// For `a` = 2.1.785 and `b` = 2.1.784, the build decides and the result is true. Equal versions
// give false.
bool VersionLess(const Version& a, const Version& b) {
  if (!a.valid() || !b.valid()) return false;
  if (b.major != a.major) return b.major < a.major;
  if (b.minor != a.minor) return b.minor < a.minor;
  if (b.build != a.build) return b.build < a.build;
  return b.revision() < a.revision();
}
