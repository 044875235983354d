// Human-readable byte counts for the download log's event lines ("1.25MB"). Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace download {

// Below 1000: whole bytes ("999B"); otherwise two decimals of the first of KB, MB, GB, TB
// (powers of 1024) under which the value stays below 1000 units.
std::wstring SizeText(int64_t bytes);

}  // namespace download
