// The fixed Windows version and its test override.
#include "platform/os_version.h"

#include <cctype>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

namespace platform {
namespace {

// These three constants are the ceiling GetReportedOsVersion applies to any version above 6.2.
constexpr uint32_t kLegacyCapMajor = 6;
constexpr uint32_t kLegacyCapMinor = 2;
constexpr uint32_t kLegacyCapBuild = 9200;

// Accepts only 1 to 9 decimal digits, so the value stays below 10^9 and cannot overflow uint32_t;
// an empty or non-digit string fails and leaves *out unchanged.
bool ParseNumber(const std::string& s, uint32_t* out) {
  if (s.empty() || s.size() > 9) return false;
  uint32_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + uint32_t(c - '0');
  }
  *out = v;
  return true;
}

bool ParseOverride(const std::string& text, OsVersion* v) {
  std::vector<std::string> tokens;
  std::string token;
  std::istringstream in(text);
  // Tokens are split on whitespace and lowercased, so "6.1.7601 SP1" and "6.1.7601 sp1" parse
  // alike.
  while (in >> token) {
    for (char& c : token) c = char(std::tolower(static_cast<unsigned char>(c)));
    tokens.push_back(token);
  }
  if (tokens.empty()) return false;

  std::vector<std::string> numbers;
  std::string part;
  std::istringstream version(tokens[0]);
  while (std::getline(version, part, '.')) numbers.push_back(part);
  if (numbers.size() < 2 || numbers.size() > 3) return false;
  OsVersion parsed;
  // With only two numbers the build becomes 0, not the default 19045: "6.3 server" gives 6.3 build
  // 0.
  parsed.build = 0;
  if (!ParseNumber(numbers[0], &parsed.major) || !ParseNumber(numbers[1], &parsed.minor))
    return false;
  if (numbers.size() == 3 && !ParseNumber(numbers[2], &parsed.build)) return false;

  for (size_t i = 1; i < tokens.size(); ++i) {
    const std::string& t = tokens[i];
    uint32_t sp = 0;
    if (t == "server") parsed.workstation = false;
    else if (t == "workstation") parsed.workstation = true;
    else if (t == "r2") parsed.server_r2 = true;
    else if (t == "9x") parsed.nt_platform = false;
    else if (t == "x86") parsed.x64_processor = false;
    else if (t.rfind("sp", 0) == 0 && ParseNumber(t.substr(2), &sp) && sp <= 0xFFFF) {
      parsed.service_pack_major = uint16_t(sp);
      parsed.service_pack = sp ? L"Service Pack " + std::to_wstring(sp) : L"";
    } else {
      // One unknown token rejects the whole value, and the caller keeps its default.
      return false;
    }
  }
  *v = parsed;
  return true;
}

}  // namespace

OsVersion GetOsVersion() {
  OsVersion v;
  if (const char* env = std::getenv(kOsVersionEnv); env && *env) {
    OsVersion parsed;
    if (ParseOverride(env, &parsed)) v = parsed;
  }
  return v;
}

OsVersion GetReportedOsVersion() {
  OsVersion v = GetOsVersion();
  // For example, 10.0.19045 is reported as 6.2.9200, while 6.1.7601 with sp1 passes through
  // unchanged.
  const bool above_cap =
      v.major > kLegacyCapMajor || (v.major == kLegacyCapMajor && v.minor > kLegacyCapMinor);
  if (above_cap) {
    v.major = kLegacyCapMajor;
    v.minor = kLegacyCapMinor;
    v.build = kLegacyCapBuild;
    v.service_pack.clear();
    v.service_pack_major = 0;
  }
  return v;
}

// Depends only on the parsed flag, so an "x86" token makes this false.
bool IsWow64Process() { return GetOsVersion().x64_processor; }

}  // namespace platform
