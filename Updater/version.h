// Dotted version numbers of the launcher ("2.1.784"): parsing, text form and ordering. Plain
// value type; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct Version {
  static constexpr uint16_t kValidFlag = 0x8000;
  static constexpr uint16_t kRevisionMask = 0x7FFF;
  // The largest value one number may have.
  static constexpr uint32_t kMaxNumber = 65534;

  uint16_t major = 0;
  uint16_t minor = 0;
  uint16_t build = 0;
  uint16_t flags = 0;  // kValidFlag | revision

  bool valid() const { return (flags & kValidFlag) != 0; }
  uint16_t revision() const { return flags & kRevisionMask; }
};

// Parses "major.minor.build" (blanks allowed before and after, nothing else). Each number
// must lie in 0..kMaxNumber. On failure returns false and leaves `out` all zero (invalid).
bool ParseVersion(std::wstring_view text, Version& out);
// "major.minor.build" (the revision is not written).
std::wstring FormatVersion(const Version& version);
// True when `b` is lower than `a`; false when either is invalid.
bool VersionLess(const Version& a, const Version& b);
