/*
 * Splits a header line at its first colon, decodes each side from UTF-8 to wide text and trims
 * blanks and line ends from both.
 */
#include "http/header_line.h"

#include "platform/text.h"

namespace {

// An input of only blanks, such as "\r\n", gives an empty view; otherwise the slice from first to
// last non-blank, so " a b\r\n" gives "a b".
std::wstring_view TrimSpace(std::wstring_view s) {
  constexpr std::wstring_view kSpace = L" \t\r\n\v\f";
  const size_t first = s.find_first_not_of(kSpace);
  if (first == std::wstring_view::npos) return {};
  const size_t last = s.find_last_not_of(kSpace);
  return s.substr(first, last - first + 1);
}

}  // namespace

bool ParseHeaderLine(std::string_view line, std::wstring* name, std::wstring* value) {
  const size_t colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  const std::wstring raw_name = platform::Utf8ToWide(line.substr(0, colon));
  const std::wstring raw_value = platform::Utf8ToWide(line.substr(colon + 1));
  *name = TrimSpace(raw_name);
  *value = TrimSpace(raw_value);
  return true;
}
