// The operating system's version numbers and its display name, as reported to the analytics
// and download-log services. Free functions; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace util {

// What the system reports about itself: the GetVersionEx view and, where available, the
// RtlGetVersion view (which is not capped at 6.2 by compatibility shims).
struct OsVersionFacts {
  bool version_ex_ok = true;  // false: GetVersionEx failed
  uint32_t major = 0;
  uint32_t minor = 0;
  bool nt_platform = true;  // false: the Windows 95 family
  bool workstation = true;  // product type: workstation, else server
  bool x64_processor = false;
  bool server_r2 = false;  // the SM_SERVERR2 system metric is non-zero
  bool rtl_available = false;
  uint32_t rtl_major = 0;
  uint32_t rtl_minor = 0;
  bool rtl_workstation = true;
  uint32_t rtl_service_pack_major = 0;
};

// Major version used when the system does not report one.
inline constexpr uint32_t kFallbackOsMajorVersion = 6;

// The facts of the running system (the platform layer's configured Windows version).
OsVersionFacts CurrentOsVersionFacts();

// Major / minor version: the RtlGetVersion value when the GetVersionEx value is above 6.1 and
// RtlGetVersion is available, else the GetVersionEx value; 6 (major) or 0 (minor) when
// GetVersionEx fails.
uint32_t OsMajorVersion();
uint32_t OsMinorVersion();
uint32_t OsMajorVersionFor(const OsVersionFacts& facts);
uint32_t OsMinorVersionFor(const OsVersionFacts& facts);

// The display name ("Microsoft Windows 7", "Microsoft Windows 10 SP0", ...); empty when the
// version cannot be read or is an unnamed 4.x/5.x/6.x; "未知操作系统" for any other major.
std::wstring OsName();
std::wstring OsNameFor(const OsVersionFacts& facts);

}  // namespace util
