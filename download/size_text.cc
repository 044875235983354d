#include "download/size_text.h"

#include "platform/format.h"

namespace download {

std::wstring SizeText(int64_t bytes) {
  const double value = static_cast<double>(bytes);
  if (value < 1000) return platform::FormatW(L"%.0fB", value);
  static constexpr const wchar_t* kUnits[] = {L"%.2fKB", L"%.2fMB", L"%.2fGB", L"%.2fTB"};
  double unit = 1024;
  for (int i = 0; i < 3; ++i, unit *= 1024) {
    if (value < 1000 * unit) return platform::FormatW(kUnits[i], value / unit);
  }
  return platform::FormatW(kUnits[3], value / unit);
}

}  // namespace download
