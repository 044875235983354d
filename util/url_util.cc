// URL pieces. See url_util.h.
#include "util/url_util.h"

#include <algorithm>
#include <optional>

#include "platform/text.h"

namespace util {
namespace {

constexpr size_t kMinHttpsUrlLength = 6;  // "longer than 5 characters"
constexpr std::wstring_view kHttpsScheme = L"https";
constexpr uint32_t kMaxPort = 65535;

bool IsHostChar(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
         c == L'.' || c == L'-';
}

// ASCII only, so the scheme comparison does not depend on the locale.
wchar_t AsciiLower(wchar_t c) { return (c >= L'A' && c <= L'Z') ? c - L'A' + L'a' : c; }

// This is the text after the first "://", or the whole URL when there is none, so a URL without a
// scheme is read from its start.
std::wstring_view AfterScheme(std::wstring_view url) {
  size_t scheme_end = url.find(L"://");
  return scheme_end == std::wstring_view::npos ? url : url.substr(scheme_end + 3);
}

// The five components of a URI reference; an absent component differs from an empty one.
struct UrlParts {
  std::optional<std::wstring_view> scheme;
  std::optional<std::wstring_view> authority;
  std::wstring_view path;
  std::optional<std::wstring_view> query;
  std::optional<std::wstring_view> fragment;
};

bool IsSchemeChar(wchar_t c, bool first) {
  const bool alpha = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
  if (first) return alpha;
  return alpha || (c >= L'0' && c <= L'9') || c == L'+' || c == L'-' || c == L'.';
}

// The fragment is cut first and the query second. A "?" after "#" therefore stays in the fragment.
UrlParts SplitUrl(std::wstring_view text) {
  UrlParts parts;
  const size_t hash = text.find(L'#');
  if (hash != std::wstring_view::npos) {
    parts.fragment = text.substr(hash + 1);
    text = text.substr(0, hash);
  }
  const size_t question = text.find(L'?');
  if (question != std::wstring_view::npos) {
    parts.query = text.substr(question + 1);
    text = text.substr(0, question);
  }
  const size_t colon = text.find(L':');
  // A colon ends a scheme only when it comes before the first slash. With no slash at all, find
  // returns npos, so any colon after position 0 qualifies. "a/b:c" has no scheme, and "mailto:x"
  // has one.
  if (colon != std::wstring_view::npos && colon > 0 && colon < text.find(L'/')) {
    bool scheme = true;
    // The first character must be a letter, and later ones may be letters, digits, '+', '-' or
    // '.'. "1ab:x" therefore stays a path.
    for (size_t i = 0; i < colon && scheme; ++i) scheme = IsSchemeChar(text[i], i == 0);
    if (scheme) {
      parts.scheme = text.substr(0, colon);
      text = text.substr(colon + 1);
    }
  }
  // The authority runs to the next slash. "//h:8/p" gives authority "h:8" and path "/p", and
  // without a slash the path is empty.
  if (text.starts_with(L"//")) {
    text = text.substr(2);
    const size_t slash = text.find(L'/');
    parts.authority = text.substr(0, slash);
    text = slash == std::wstring_view::npos ? std::wstring_view() : text.substr(slash);
  }
  parts.path = text;
  return parts;
}

// RFC 3986 section 5.2.4.
std::wstring RemoveDotSegments(std::wstring_view input) {
  std::wstring output;
  while (!input.empty()) {
    if (input.starts_with(L"../")) {
      input.remove_prefix(3);
    } else if (input.starts_with(L"./") || input.starts_with(L"/./")) {
      input.remove_prefix(2);
    } else if (input == L"/.") {
      input = L"/";
    } else if (input.starts_with(L"/../") || input == L"/..") {
      // Both forms leave a leading "/" in the input and remove the output's last segment together
      // with its slash. Output "/a/b" with input "/../c" becomes output "/a" with input "/c", and
      // ends as "/a/c".
      input = input.size() == 3 ? std::wstring_view(L"/") : input.substr(3);
      const size_t last = output.rfind(L'/');
      output.erase(last == std::wstring::npos ? 0 : last);
    } else if (input == L"." || input == L"..") {
      input = {};
    } else {
      // Moves the first segment, with its leading slash, up to but not including the next slash.
      const size_t next = input.find(L'/', 1);
      const std::wstring_view segment = input.substr(0, next);
      output.append(segment);
      input.remove_prefix(segment.size());
    }
  }
  return output;
}

// RFC 3986 section 5.2.3.
std::wstring MergePaths(const UrlParts& base, std::wstring_view reference_path) {
  // A base with an authority and an empty path gets "/" put in front of the reference.
  if (base.authority && base.path.empty()) return L"/" + std::wstring(reference_path);
  const size_t slash = base.path.rfind(L'/');
  // Without a slash in the base path the reference stands alone. Otherwise the base path is kept
  // through its last slash, so base "/a/b" with "c" gives "/a/c".
  if (slash == std::wstring_view::npos) return std::wstring(reference_path);
  return std::wstring(base.path.substr(0, slash + 1)) + std::wstring(reference_path);
}

// Percent-encodes what may not stand in a URL as it is: space, control characters and every
// byte of a non-ASCII character's UTF-8 form.
std::wstring EncodeUnsafe(const std::wstring& url) {
  constexpr wchar_t kHex[] = L"0123456789ABCDEF";
  std::wstring out;
  for (wchar_t c : url) {
    // Printable ASCII other than space is kept. A space becomes "%20".
    if (c > L' ' && c < 0x7F) {
      out.push_back(c);
      continue;
    }
    // Each wide unit is converted on its own, and every resulting UTF-8 byte is written as '%' and
    // two upper-case hex digits.
    for (unsigned char byte : platform::WideToUtf8(std::wstring_view(&c, 1))) {
      out.push_back(L'%');
      out.push_back(kHex[byte >> 4]);
      out.push_back(kHex[byte & 0x0F]);
    }
  }
  return out;
}

}  // namespace

bool IsHttps(std::wstring_view url) {
  // At least 6 units are required, and the first five must match "https" ignoring ASCII case.
  // "https" alone is false, and "HTTPS:" is true.
  if (url.size() < kMinHttpsUrlLength) return false;
  return std::equal(kHttpsScheme.begin(), kHttpsScheme.end(), url.begin(),
                    [](wchar_t scheme, wchar_t c) { return scheme == AsciiLower(c); });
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
  // The authority ends at the first '/', '?' or '#', so a colon in the path is not read as a port.
  authority = authority.substr(0, authority.find_first_of(L"/?#"));
  size_t colon = authority.find(L':');
  if (colon == std::wstring_view::npos) return fallback;
  uint32_t port = 0;
  // Reads the digits after the colon. ":8080" gives 8080, and ":99999" gives the fallback once the
  // value passes 65535. No digits, or a port of 0, also give the fallback.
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
  // stable_partition keeps the original order within the https group and within the rest.
  std::stable_partition(urls.begin(), urls.end(),
                        [](const std::wstring& url) { return IsHttps(url); });
}

std::wstring ResolveUrlReference(std::wstring_view base, std::wstring_view reference) {
  const UrlParts b = SplitUrl(base);
  // The base must have a scheme. An empty reference gives empty text rather than the base.
  if (!b.scheme || reference.empty()) return {};
  const UrlParts r = SplitUrl(reference);

  std::wstring_view scheme = *b.scheme;
  std::optional<std::wstring_view> authority = b.authority;
  std::wstring path;
  // The query comes from the reference, except when the reference has neither path nor query; then
  // the branch below inherits the base query.
  std::optional<std::wstring_view> query = r.query;
  if (r.scheme) {
    scheme = *r.scheme;
    authority = r.authority;
    path = RemoveDotSegments(r.path);
  } else if (r.authority) {
    authority = r.authority;
    path = RemoveDotSegments(r.path);
  } else if (r.path.empty()) {
    path = b.path;
    if (!r.query) query = b.query;
  } else if (r.path.starts_with(L'/')) {
    path = RemoveDotSegments(r.path);
  } else {
    path = RemoveDotSegments(MergePaths(b, r.path));
  }

  // The fragment always comes from the reference, never from the base.
  std::wstring target(scheme);
  target += L':';
  if (authority) {
    target += L"//";
    target += *authority;
  }
  target += path;
  if (query) {
    target += L'?';
    target += *query;
  }
  if (r.fragment) {
    target += L'#';
    target += *r.fragment;
  }
  // Encoding is applied to the whole composed target. A '%' already present is printable ASCII and
  // is kept as it is, while a space in the reference becomes "%20".
  return EncodeUnsafe(target);
}

}  // namespace util
