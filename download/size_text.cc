/*
 * Forwards a byte count to util::FormatSize with its flag false.
 */
#include "download/size_text.h"

#include "util/size_format.h"

namespace download {

std::wstring SizeText(int64_t bytes) { return util::FormatSize(bytes, false); }

}  // namespace download
