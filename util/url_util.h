// Pieces of URLs as the HTTP command and the download sources need them: scheme test, host,
// port, and the HTTPS-first ordering of a URL list. Free functions without state; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace util {

// Port used when a URL names none.
inline constexpr uint32_t kDefaultHttpPort = 80;
inline constexpr uint32_t kDefaultHttpsPort = 443;

// True when the URL is longer than 5 characters and begins with "https" (case-sensitive).
bool IsHttps(std::wstring_view url);

// The host of a URL: the text after the first "://" (the whole text when there is none), cut
// at the first character that is not an ASCII letter, a digit, "." or "-".
std::wstring UrlHost(std::wstring_view url);

// The port of a URL: the digits after the first ":" of its authority (the part after "://"
// up to the first "/", "?" or "#"). When there are none, or they give 0 or a number above
// 65535: 443 for IsHttps URLs, else 80.
uint32_t UrlPort(std::wstring_view url);

// True when the text is not empty and holds only digits and dots.
bool IsNumericHost(std::wstring_view text);

// When at least one URL IsHttps, reorders the list so that all IsHttps URLs come first and the
// others follow, each group keeping its order. Otherwise the list is left as it is.
void HttpsFirst(std::vector<std::wstring>& urls);

}  // namespace util
