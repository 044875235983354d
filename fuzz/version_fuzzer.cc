// Fuzz target of the version parser (versions come from the remote configuration and the
// registry). A parsed version prints back to text that parses to the same numbers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "Updater/version.h"
#include "platform/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::wstring text =
      platform::Utf8ToWide(std::string_view(reinterpret_cast<const char*>(data), size));
  Version version;
  if (!ParseVersion(text, version)) {
    if (version.valid() || version.major || version.minor || version.build) std::abort();
    return 0;
  }
  Version again;
  if (!ParseVersion(FormatVersion(version), again) || again.major != version.major ||
      again.minor != version.minor || again.build != version.build) {
    std::abort();
  }
  VersionLess(version, again);
  return 0;
}
