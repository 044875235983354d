// Human-readable byte counts for the download log's event lines ("1.25MB"). Any thread.
#pragma once

#include <cstdint>
#include <string>

namespace download {

// The program's size text (util::FormatSize), asking for the unspaced table the installer
// window uses, so the download log and the window read alike.
std::wstring SizeText(int64_t bytes);

}  // namespace download
