// URL pieces for the HTTP command.
#include "util/url_util.h"

#include <gtest/gtest.h>

#include "util/text_util.h"

namespace {

// A port of 0 or above 65535 falls back to the scheme default (80 or 443). A colon after the first
// slash is not read as a port, and text with no scheme ("h:81/x") counts as http with its given
// port. An empty URL gives an empty host and port 80.
TEST(UrlUtilTest, SchemeHostAndPort) {
  struct Case {
    const wchar_t* url;
    bool https;
    const wchar_t* host;
    uint32_t port;
  } cases[] = {
      {L"https://cdn.example-1.com:8443/a/b.exe", true, L"cdn.example-1.com", 8443},
      {L"https://cdn.example.com/a", true, L"cdn.example.com", 443},
      {L"http://127.0.0.1:8080/api/qv/data", false, L"127.0.0.1", 8080},
      {L"http://h:0/x", false, L"h", 80},
      {L"https://h:99999/x", true, L"h", 443},
      {L"http://h/file?t=12:30", false, L"h", 80},  // a colon in the query is no port
      {L"h:81/x", false, L"h", 81},
      {L"HTTPS://h/", true, L"h", 443},  // schemes are case-insensitive
      {L"HtTpS://h:8443/", true, L"h", 8443},
      {L"HTTP://h/", false, L"h", 80},
      {L"https", false, L"https", 80},  // not longer than 5 characters
      {L"https:", true, L"https", 443},
      {L"", false, L"", 80},
  };
  for (const Case& c : cases) {
    // Each row checks three functions, so the trace names the URL once for all of them.
    SCOPED_TRACE(util::WideToUtf8(c.url));
    EXPECT_EQ(util::IsHttps(c.url), c.https);
    EXPECT_EQ(util::UrlHost(c.url), c.host);
    EXPECT_EQ(util::UrlPort(c.url), c.port);
  }
}

// Any non-empty run of digits and dots counts as numeric, even "1..2". A trailing letter or an
// IPv6 form like "::1" does not.
TEST(UrlUtilTest, NumericHosts) {
  EXPECT_TRUE(util::IsNumericHost(L"127.0.0.1"));
  EXPECT_TRUE(util::IsNumericHost(L"1..2"));
  EXPECT_FALSE(util::IsNumericHost(L""));
  EXPECT_FALSE(util::IsNumericHost(L"127.0.0.1a"));
  EXPECT_FALSE(util::IsNumericHost(L"::1"));
}

// A stable partition: https URLs move ahead of http ones, each group keeps its original order, and
// a list with no https URL is unchanged.
TEST(UrlUtilTest, HttpsFirstKeepsTheOrderOfEachGroup) {
  std::vector<std::wstring> urls{L"http://a", L"https://b", L"http://c", L"https://d"};
  util::HttpsFirst(urls);
  EXPECT_EQ(urls,
            (std::vector<std::wstring>{L"https://b", L"https://d", L"http://a", L"http://c"}));
  std::vector<std::wstring> plain{L"http://b", L"http://a"};
  util::HttpsFirst(plain);
  EXPECT_EQ(plain, (std::vector<std::wstring>{L"http://b", L"http://a"}));
}

// Dot segments are removed only from the path; the query and fragment stay as written. A reference
// with its own scheme is returned unchanged, and "//host" keeps only the base's scheme. A new path
// drops the base's query and fragment ("?to=x#top" goes).
TEST(UrlUtilTest, RedirectTargetsResolveAgainstTheUrlThatAnswered) {
  // The reference resolution examples of RFC 3986 section 5.4, then the forms servers send.
  const std::wstring rfc = L"http://a/b/c/d;p?q";
  struct Case {
    std::wstring base;
    const wchar_t* reference;
    const wchar_t* target;
  } cases[] = {
      {rfc, L"g:h", L"g:h"},
      {rfc, L"g", L"http://a/b/c/g"},
      {rfc, L"./g", L"http://a/b/c/g"},
      {rfc, L"g/", L"http://a/b/c/g/"},
      {rfc, L"/g", L"http://a/g"},
      {rfc, L"//g", L"http://g"},
      {rfc, L"?y", L"http://a/b/c/d;p?y"},
      {rfc, L"g?y", L"http://a/b/c/g?y"},
      {rfc, L"#s", L"http://a/b/c/d;p?q#s"},
      {rfc, L"g?y#s", L"http://a/b/c/g?y#s"},
      {rfc, L";x", L"http://a/b/c/;x"},
      {rfc, L".", L"http://a/b/c/"},
      {rfc, L"..", L"http://a/b/"},
      {rfc, L"../g", L"http://a/b/g"},
      {rfc, L"../..", L"http://a/"},
      {rfc, L"../../g", L"http://a/g"},
      {rfc, L"../../../g", L"http://a/g"},  // no climbing above the root
      {rfc, L"/./g", L"http://a/g"},
      {rfc, L"/../g", L"http://a/g"},
      {rfc, L"g.", L"http://a/b/c/g."},
      {rfc, L"..g", L"http://a/b/c/..g"},
      {rfc, L"./g/.", L"http://a/b/c/g/"},
      {rfc, L"g;x=1/../y", L"http://a/b/c/y"},
      {rfc, L"g?y/../x", L"http://a/b/c/g?y/../x"},  // dots in the query stay
      {rfc, L"g#s/../x", L"http://a/b/c/g#s/../x"},
      {L"http://127.0.0.1:8080/redirect/a?to=x#top", L"/ok/b?size=5",
       L"http://127.0.0.1:8080/ok/b?size=5"},
      {L"https://cdn.example.com/pkg/v1/a.exe", L"//mirror.example.com:8443/a.exe",
       L"https://mirror.example.com:8443/a.exe"},
      {L"https://cdn.example.com/pkg/v1/a.exe", L"http://other.example.com/b.exe",
       L"http://other.example.com/b.exe"},
      {L"https://cdn.example.com/pkg/v1/a.exe", L"../v2/./a.exe?t=1",
       L"https://cdn.example.com/pkg/v2/a.exe?t=1"},
      {L"http://h:81", L"a", L"http://h:81/a"},  // an authority without a path
      {L"http://h/x", L"/a b/\u00fc", L"http://h/a%20b/%C3%BC"},
      {L"h/x", L"/a", L""},  // nothing to resolve against
      {L"http://h/x", L"", L""},
  };
  for (const Case& c : cases) {
    // Many rows share the RFC base, so the trace shows both the base and the reference.
    SCOPED_TRACE(util::WideToUtf8(c.base) + " + " + util::WideToUtf8(c.reference));
    EXPECT_EQ(util::ResolveUrlReference(c.base, c.reference), c.target);
  }
}

}  // namespace
