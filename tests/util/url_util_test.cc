// URL pieces for the HTTP command.
#include "util/url_util.h"

#include <gtest/gtest.h>

#include "util/text_util.h"

namespace {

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
      {L"HTTPS://h/", false, L"h", 80},  // the scheme test is case-sensitive
      {L"https", false, L"https", 80},   // not longer than 5 characters
      {L"https:", true, L"https", 443},
      {L"", false, L"", 80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(util::WideToUtf8(c.url));
    EXPECT_EQ(util::IsHttps(c.url), c.https);
    EXPECT_EQ(util::UrlHost(c.url), c.host);
    EXPECT_EQ(util::UrlPort(c.url), c.port);
  }
}

TEST(UrlUtilTest, NumericHosts) {
  EXPECT_TRUE(util::IsNumericHost(L"127.0.0.1"));
  EXPECT_TRUE(util::IsNumericHost(L"1..2"));
  EXPECT_FALSE(util::IsNumericHost(L""));
  EXPECT_FALSE(util::IsNumericHost(L"127.0.0.1a"));
  EXPECT_FALSE(util::IsNumericHost(L"::1"));
}

TEST(UrlUtilTest, HttpsFirstKeepsTheOrderOfEachGroup) {
  std::vector<std::wstring> urls{L"http://a", L"https://b", L"http://c", L"https://d"};
  util::HttpsFirst(urls);
  EXPECT_EQ(urls, (std::vector<std::wstring>{L"https://b", L"https://d", L"http://a", L"http://c"}));
  std::vector<std::wstring> plain{L"http://b", L"http://a"};
  util::HttpsFirst(plain);
  EXPECT_EQ(plain, (std::vector<std::wstring>{L"http://b", L"http://a"}));
}

}  // namespace
