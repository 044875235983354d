// Size texts. See size_format.h.
#include "util/size_format.h"

#include <array>
#include <atomic>

#include "util/text_util.h"

namespace util {
namespace {

constexpr double kBytesLimit = 1000.0;
constexpr double kUnitStep = 1024.0;

using UnitTable = std::array<const wchar_t*, 5>;  // B, KB, MB, GB, TB
constexpr UnitTable kSpacedUnits = {L"%.0f B", L"%.2f KB", L"%.2f MB", L"%.2f GB", L"%.2f TB"};
constexpr UnitTable kUnspacedUnits = {L"%.0fB", L"%.2fKB", L"%.2fMB", L"%.2fGB", L"%.2fTB"};

// The table of this run: null until the first call sets it.
std::atomic<const UnitTable*> g_chosen_table{nullptr};

const UnitTable& ChosenTable(bool spaced) {
  const UnitTable* chosen = nullptr;
  // The first caller's choice wins, also when two threads ask at once.
  g_chosen_table.compare_exchange_strong(chosen, spaced ? &kSpacedUnits : &kUnspacedUnits);
  return *g_chosen_table.load();
}

}  // namespace

std::wstring FormatSize(int64_t bytes, bool spaced) {
  const UnitTable& table = ChosenTable(spaced);
  const double value = static_cast<double>(bytes);
  if (value < kBytesLimit) return FormatString(table[0], value);
  double unit = kUnitStep;
  size_t index = 1;
  while (index + 1 < table.size() && value >= kBytesLimit * unit) {
    unit *= kUnitStep;
    ++index;
  }
  return FormatString(table[index], value / unit);
}

void ResetSizeFormatForTesting() { g_chosen_table.store(nullptr); }

}  // namespace util
