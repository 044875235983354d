// Operating system version and name. See os_info.h.
#include "util/os_info.h"

#include "platform/os_version.h"
#include "util/text_util.h"

namespace util {
namespace {

// OsNameFor returns this for a reported major other than 4, 5 or 6, unless an RtlGetVersion name
// was found first.
constexpr const wchar_t* kUnknownOs = L"未知操作系统";

// True for 6.2 and later, such as 6.2 or 10.0. False for 6.1 and earlier, such as 6.1 or 5.2.
bool AboveWindows7(const OsVersionFacts& f) { return f.major > 6 || (f.major == 6 && f.minor > 1); }

// The RtlGetVersion view is used only when GetVersionEx succeeded, RtlGetVersion is present, and
// the reported version is above 6.1.
bool UseRtlVersion(const OsVersionFacts& f) {
  return f.version_ex_ok && f.rtl_available && AboveWindows7(f);
}

// The name from RtlGetVersion for the systems GetVersionEx misreports; empty when it has none.
std::wstring RtlName(const OsVersionFacts& f) {
  // Only 6.2, 6.3 and 10.0 get names here. The service pack number is always printed, so a 10.0
  // workstation with service pack 0 gives "Microsoft Windows 10 SP0".
  const wchar_t* format = nullptr;
  if (f.rtl_major == 6 && f.rtl_minor == 2) {
    format =
        f.rtl_workstation ? L"Microsoft Windows 8 SP%d" : L"Microsoft Windows Server 2012 SP%d";
  } else if (f.rtl_major == 6 && f.rtl_minor == 3) {
    format = f.rtl_workstation ? L"Microsoft Windows 8.1 SP%d"
                               : L"Microsoft Windows Server 2012 R2 SP%d";
  } else if (f.rtl_major == 10 && f.rtl_minor == 0) {
    format = f.rtl_workstation ? L"Microsoft Windows 10 SP%d"
                               : L"Microsoft Windows Server Technical Preview SP%d";
  }
  if (!format) return {};
  return FormatString(format, static_cast<int32_t>(f.rtl_service_pack_major));
}

}  // namespace

// The reported view comes from GetReportedOsVersion and the RtlGetVersion view from GetOsVersion.
// version_ex_ok keeps its default of true and rtl_available is set to true, so these facts never
// take the failure paths of the *For functions.
OsVersionFacts CurrentOsVersionFacts() {
  const platform::OsVersion reported = platform::GetReportedOsVersion();
  const platform::OsVersion actual = platform::GetOsVersion();
  OsVersionFacts facts;
  facts.major = reported.major;
  facts.minor = reported.minor;
  facts.nt_platform = reported.nt_platform;
  facts.workstation = reported.workstation;
  facts.x64_processor = reported.x64_processor;
  facts.server_r2 = reported.server_r2;
  facts.rtl_available = true;
  facts.rtl_major = actual.major;
  facts.rtl_minor = actual.minor;
  facts.rtl_workstation = actual.workstation;
  facts.rtl_service_pack_major = actual.service_pack_major;
  return facts;
}

uint32_t OsMajorVersionFor(const OsVersionFacts& facts) {
  // On a failed GetVersionEx the result is the pair 6 and 0, because the minor function returns 0
  // in the same case.
  if (!facts.version_ex_ok) return kFallbackOsMajorVersion;
  // For example, reported 6.2 with an RtlGetVersion of 10.0 gives 10. Reported 6.1 with 10.0 gives
  // 6, because 6.1 is not above 6.1.
  return UseRtlVersion(facts) ? facts.rtl_major : facts.major;
}

uint32_t OsMinorVersionFor(const OsVersionFacts& facts) {
  if (!facts.version_ex_ok) return 0;
  return UseRtlVersion(facts) ? facts.rtl_minor : facts.minor;
}

uint32_t OsMajorVersion() { return OsMajorVersionFor(CurrentOsVersionFacts()); }
uint32_t OsMinorVersion() { return OsMinorVersionFor(CurrentOsVersionFacts()); }

std::wstring OsNameFor(const OsVersionFacts& f) {
  if (!f.version_ex_ok) return {};
  // When the RtlGetVersion view has no name, for example 6.4, the name falls through to the
  // reported view below.
  if (UseRtlVersion(f)) {
    std::wstring name = RtlName(f);
    if (!name.empty()) return name;
  }
  const bool ws = f.workstation;
  // Names come from the reported view. An unnamed minor under 4, 5 or 6 gives empty text. For
  // example, reported 6.2 with RtlGetVersion unavailable gives "Microsoft Windows 8" with no
  // service pack.
  switch (f.major) {
    case 4:
      if (f.minor == 0)
        return f.nt_platform ? L"Microsoft Windows NT 4.0" : L"Microsoft Windows 95";
      if (f.minor == 10) return L"Microsoft Windows 98";
      if (f.minor == 90) return L"Microsoft Windows Me";
      return {};
    case 5:
      if (f.minor == 0) return L"Microsoft Windows 2000";
      if (f.minor == 1) return L"Microsoft Windows XP";
      if (f.minor == 2) {
        // Version 5.2 splits three ways: a workstation on an x64 processor comes first, and
        // otherwise server_r2 chooses between the two server names.
        if (ws && f.x64_processor) return L"Microsoft Windows XP Professional x64 Edition";
        return f.server_r2 ? L"Microsoft Windows Server 2003 R2" : L"Microsoft Windows Server 2003";
      }
      return {};
    case 6:
      if (f.minor == 0) return ws ? L"Microsoft Windows Vista" : L"Microsoft Windows Server 2008";
      if (f.minor == 1) return ws ? L"Microsoft Windows 7" : L"Microsoft Windows Server 2008 R2";
      if (f.minor == 2) return ws ? L"Microsoft Windows 8" : L"Microsoft Windows Server 2012";
      if (f.minor == 3) return ws ? L"Microsoft Windows 8.1" : L"Microsoft Windows Server 2012 R2";
      return {};
    default: return kUnknownOs;
  }
}

std::wstring OsName() { return OsNameFor(CurrentOsVersionFacts()); }

}  // namespace util
