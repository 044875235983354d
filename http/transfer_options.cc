/*
 * Builds the Range header value; for example, (100, 0) gives "100-" and (10, 5) gives "".
 */
#include "http/transfer_options.h"

#include "platform/format.h"

std::string FormatRange(uint64_t start, uint64_t end) {
  if (end != 0 && end >= start) return platform::FormatA("%I64u-%I64u", start, end);
  if (start != 0 && end == 0) return platform::FormatA("%I64u-", start);
  return std::string();
}
