// The byte counts shown to the user ("400.00MB"). The unit table (spaced "400.00 MB" or
// unspaced "400.00MB") is chosen by the first call of the process and kept for the whole run,
// so every text of one run looks alike. Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace util {

// Bytes as text: below 1000 as whole bytes ("999B"); otherwise in the first of KB, MB, GB, TB
// (powers of 1024) for which the value is below 1000 units (TB when none) with two decimals
// ("0.98KB" for 1000). `spaced` picks the table only on the first call of the process.
std::wstring FormatSize(int64_t bytes, bool spaced);

// Test hook: forgets the chosen table, so the next call chooses again as the first call of a
// process does. Not while another thread formats a size.
void ResetSizeFormatForTesting();

}  // namespace util
