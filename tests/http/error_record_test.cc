// The request's own bookkeeping: the error record, the full URL and the pinned address.
#include <gtest/gtest.h>

#include "http/http_base.h"

namespace {

class BareRequest : public CHttpBase {
 public:
  // Null scheduler and engine limit this request to bookkeeping that never touches a transfer;
  // Done is a no-op and TouchAt is made public for the Stop test.
  BareRequest() : CHttpBase(nullptr, nullptr) {}
  using CHttpBase::TouchAt;
  void Done(ErrorPair) override {}
};

struct RecordCase {
  std::vector<std::pair<int32_t, int64_t>> entries;
  ErrorPair expected;
};

TEST(ErrorRecord, GetErrorPrefersSysThenUserThenHttpErrorThenCurl) {
  // Zero codes never count as errors, and HTTP 200 and 399 are ignored while 99 and 404 are
  // reported; a curl code wins only when no sys, user or reported HTTP code is set.
  const RecordCase cases[] = {
      {{}, {0, 0}},
      {{{kEtHttp, 404}, {kEtCurl, 23}}, {kEtHttp, 404}},
      {{{kEtHttp, 200}}, {0, 0}},
      {{{kEtHttp, 200}, {kEtCurl, 28}}, {kEtCurl, 28}},
      {{{kEtSys, 5}, {kEtHttp, 404}}, {kEtSys, 5}},
      {{{kEtUser, 3002}, {kEtHttp, 500}, {kEtCurl, 7}}, {kEtUser, 3002}},
      {{{kEtSys, 0}, {kEtUser, 0}, {kEtCurl, 0}}, {0, 0}},
      {{{kEtHttp, 99}}, {kEtHttp, 99}},
      {{{kEtHttp, 399}}, {0, 0}},
  };
  for (const RecordCase& c : cases) {
    BareRequest request;
    for (const auto& [et, code] : c.entries) request.SetErrorCode(et, code);
    EXPECT_EQ(request.GetError(), c.expected) << "case with " << c.entries.size() << " entries";
    // ClearError must reset every type at once, since the next check expects the empty pair
    // whatever was recorded.
    request.ClearError();
    EXPECT_EQ(request.GetError(), ErrorPair{});
  }
}

TEST(ErrorRecord, TypeNamesMatchTheRecordMembers) {
  EXPECT_STREQ(ErrorTypeName(kEtSys), L"sys");
  EXPECT_STREQ(ErrorTypeName(kEtCrt), L"crt");
  EXPECT_STREQ(ErrorTypeName(kEtUser), L"user");
  EXPECT_STREQ(ErrorTypeName(kEtHttp), L"http");
  EXPECT_STREQ(ErrorTypeName(kEtCurl), L"curl");
  EXPECT_STREQ(ErrorTypeName(kEtDp), L"dp");
  // Types outside the known set yield an empty name instead of failing.
  EXPECT_STREQ(ErrorTypeName(8), L"");
  EXPECT_STREQ(ErrorTypeName(-1), L"");
}

// An existing trailing "?" or "&" is not doubled, an empty query leaves the URL untouched, and an
// empty URL still gets the "?".
TEST(RequestUrl, QueryIsJoinedWithQuestionMarkOrAmpersand) {
  const struct {
    const wchar_t* url;
    const wchar_t* query;
    const wchar_t* full;
  } cases[] = {
      {L"http://h/p", L"a=1", L"http://h/p?a=1"},
      {L"http://h/p?x=2", L"a=1", L"http://h/p?x=2&a=1"},
      {L"http://h/p?", L"a=1", L"http://h/p?a=1"},
      {L"http://h/p?x=2&", L"a=1", L"http://h/p?x=2&a=1"},
      {L"http://h/p", L"", L"http://h/p"},
      {L"", L"a=1", L"?a=1"},
  };
  for (const auto& c : cases) {
    BareRequest request;
    request.mutable_options().url = c.url;
    request.mutable_options().query = c.query;
    EXPECT_EQ(request.FullUrl(), c.full);
  }
}

TEST(RequestPin, SetIpPinsEveryConnectionAndEmptyIpRemovesThePin) {
  BareRequest request;
  // The host argument plays no part in the pin: the connect_to entry uses curl's syntax with empty
  // source host and port, so it matches every connection; an empty IP removes it.
  request.SetIp(L"ignored", L"127.0.0.7", 8443);
  EXPECT_EQ(request.options().connect_to, std::vector<std::string>{"::127.0.0.7:8443"});
  request.SetIp(L"", L"", 80);
  EXPECT_TRUE(request.options().connect_to.empty());
}

// On a request with no transfer, Stop drops the per-request header lines and form fields but keeps
// the address pin and the last-activity tick.
TEST(RequestStop, StopOnAnIdleRequestOnlyEmptiesHeaderLinesAndForm) {
  BareRequest request;
  request.mutable_options().header_lines = {"X-A:1"};
  request.mutable_options().form_fields = {{"k", "v"}};
  request.mutable_options().connect_to = {"::127.0.0.1:80"};
  request.TouchAt(1234);
  request.Stop();
  EXPECT_TRUE(request.options().header_lines.empty());
  EXPECT_TRUE(request.options().form_fields.empty());
  EXPECT_EQ(request.options().connect_to.size(), 1u);
  EXPECT_EQ(request.last_activity(), 1234u);
}

}  // namespace
