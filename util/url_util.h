// Pieces of URLs as the HTTP command and the download sources need them: scheme test, host,
// port, the HTTPS-first ordering of a URL list, and the target of a redirect. The one set of
// URL rules of the program: nothing else takes a URL apart. Free functions without state; any
// thread.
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

// The URL a reference (a redirect's Location) leads to from the absolute URL base, resolved as
// RFC 3986 section 5.2 does: an absolute URL stands as it is, "//host/..." takes base's scheme,
// "/path" base's scheme and authority, a relative path is merged with base's directory, and
// "?query" alone keeps base's path; dot segments are removed and base's fragment is dropped.
// Spaces, control characters and non-ASCII characters are percent-encoded (as UTF-8), the way
// libcurl encodes a Location it follows. Returns "" when base has no scheme or reference is
// empty.
std::wstring ResolveUrlReference(std::wstring_view base, std::wstring_view reference);

}  // namespace util
