// The Windows version this world reports. The program's reports expect a Windows name, so the
// host's version is not used: the default is Windows 10 (10.0.19045) workstation on an x64
// processor, and the environment variable MINI_DOWNLOADER_OS_VERSION replaces it for tests, as
// "6.1.7601 sp1", "6.3.9600 server", "5.2.3790 server r2", "4.0.950 9x" or "10.0 x86" (a version
// with two or three numbers, then any of: server, workstation, sp<N>, r2, 9x, x86). A malformed
// value gives the default. Free functions reading the environment on each call; any thread.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

inline constexpr const char* kOsVersionEnv = "MINI_DOWNLOADER_OS_VERSION";

struct OsVersion {
  uint32_t major = 10;
  uint32_t minor = 0;
  uint32_t build = 19045;
  bool workstation = true;
  std::wstring service_pack;  // "Service Pack 1", or empty
  uint16_t service_pack_major = 0;
  bool nt_platform = true;  // false for the Windows 95 family
  bool x64_processor = true;
  bool server_r2 = false;  // the SM_SERVERR2 metric
};

// The true version of the system, as RtlGetVersion gives it.
OsVersion GetOsVersion();

// The version as GetVersionExW reports it to a program that declares no newer system: anything
// above 6.2 is reported as 6.2 (build 9200), without a service pack.
OsVersion GetReportedOsVersion();

// True when this (32-bit-minded) program runs under a 64-bit system.
bool IsWow64Process();

}  // namespace platform
