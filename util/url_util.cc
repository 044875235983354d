// URL pieces. See url_util.h.
#include "util/url_util.h"

#include <algorithm>

namespace util {
namespace {

constexpr size_t kMinHttpsUrlLength = 6;  // "longer than 5 characters"
constexpr uint32_t kMaxPort = 65535;

bool IsHostChar(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
         c == L'.' || c == L'-';
}

std::wstring_view AfterScheme(std::wstring_view url) {
  size_t scheme_end = url.find(L"://");
  return scheme_end == std::wstring_view::npos ? url : url.substr(scheme_end + 3);
}

}  // namespace

bool IsHttps(std::wstring_view url) {
  return url.size() >= kMinHttpsUrlLength && url.starts_with(L"https");
}

std::wstring UrlHost(std::wstring_view url) {
  std::wstring_view rest = AfterScheme(url);
  size_t end = 0;
  while (end < rest.size() && IsHostChar(rest[end])) ++end;
  return std::wstring(rest.substr(0, end));
}

uint32_t UrlPort(std::wstring_view url) {
  const uint32_t fallback = IsHttps(url) ? kDefaultHttpsPort : kDefaultHttpPort;
  std::wstring_view authority = AfterScheme(url);
  authority = authority.substr(0, authority.find_first_of(L"/?#"));
  size_t colon = authority.find(L':');
  if (colon == std::wstring_view::npos) return fallback;
  uint32_t port = 0;
  for (size_t i = colon + 1; i < authority.size() && authority[i] >= L'0' && authority[i] <= L'9';
       ++i) {
    port = port * 10 + static_cast<uint32_t>(authority[i] - L'0');
    if (port > kMaxPort) return fallback;
  }
  return port == 0 ? fallback : port;
}

bool IsNumericHost(std::wstring_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](wchar_t c) {
    return (c >= L'0' && c <= L'9') || c == L'.';
  });
}

void HttpsFirst(std::vector<std::wstring>& urls) {
  std::stable_partition(urls.begin(), urls.end(),
                        [](const std::wstring& url) { return IsHttps(url); });
}

}  // namespace util
