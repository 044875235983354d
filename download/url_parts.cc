/*
 * HostOfUrl and PortOfUrl share HostStart and IsHostChar, so both scan the same host span.
 * PortOfUrl then looks for ':' right after that span. ReplaceAll is an independent substring
 * replacement.
 */
#include "download/url_parts.h"

#include <cwctype>

namespace download {
namespace {

size_t HostStart(std::wstring_view url) {
  const size_t scheme_end = url.find(L"://");
  // The +3 skips "://" itself.
  return scheme_end == std::wstring_view::npos ? 0 : scheme_end + 3;
}

bool IsHostChar(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
         c == L'.' || c == L'-';
}

}  // namespace

std::wstring HostOfUrl(std::wstring_view url) {
  const size_t start = HostStart(url);
  size_t end = start;
  while (end < url.size() && IsHostChar(url[end])) ++end;
  return std::wstring(url.substr(start, end - start));
}

uint16_t PortOfUrl(std::wstring_view url) {
  const size_t start = HostStart(url);
  size_t pos = start;
  while (pos < url.size() && IsHostChar(url[pos])) ++pos;
  if (pos < url.size() && url[pos] == L':') {
    uint32_t port = 0;
    size_t digits = 0;
    // At most six digits are read, so "99999999" reads as 999999 and fails the range check. That
    // case, port 0 and a ':' without digits all fall back to the default.
    for (size_t i = pos + 1; i < url.size() && url[i] >= L'0' && url[i] <= L'9' && digits < 6;
         ++i, ++digits) {
      port = port * 10 + static_cast<uint32_t>(url[i] - L'0');
    }
    if (digits > 0 && port > 0 && port <= 65535) return static_cast<uint16_t>(port);
  }
  const bool secure = url.size() >= 8 && (url.substr(0, 8) == L"https://" ||
                                          url.substr(0, 8) == L"HTTPS://");
  return secure ? 443 : 80;
}

std::wstring ReplaceAll(std::wstring_view what, std::wstring_view with, std::wstring_view in) {
  // An empty pattern would match at every position without advancing, so the input is returned
  // unchanged.
  if (what.empty()) return std::wstring(in);
  std::wstring out;
  size_t pos = 0;
  for (;;) {
    const size_t hit = in.find(what, pos);
    if (hit == std::wstring_view::npos) break;
    out.append(in.substr(pos, hit - pos));
    out.append(with);
    // Scanning resumes past the match, not inside the inserted text: replacing "a" by "aa" in "aa"
    // gives "aaaa".
    pos = hit + what.size();
  }
  out.append(in.substr(pos));
  return out;
}

}  // namespace download
