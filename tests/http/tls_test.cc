// Certificate checks of requests that ask for them, against nginx with certificates from a
// throwaway CA that the process trusts through MINI_DOWNLOADER_CA_BUNDLE.
#include <gtest/gtest.h>

#include <cstdlib>

#include "http/curl_http.h"
#include "tests/http/http_fixture.h"
#include "tests/support/deterministic_content.h"
#include "tests/support/nginx_server.h"
#include "tests/support/throwaway_ca.h"

namespace {

using httptest::HttpTest;
using httptest::RecordingRequest;

class TlsTest : public HttpTest {
 protected:
  void SetUp() override {
    HttpTest::SetUp();
    nginx_ = std::make_unique<mdtest::NginxServer>(mdtest::NginxServer::Options{
        .addresses = {"127.0.0.2"}, .tls_ca = &server_ca_, .tls_names = {"localhost"}});
    nginx_->MakeFile("f", 2000);
    nginx_->Start();
  }
  void TearDown() override {
    // Unsetting the variable keeps a trusted CA from carrying over into later tests in the same
    // process.
    unsetenv(kCaBundleEnv);
    HttpTest::TearDown();
  }
  void Trust(const mdtest::ThrowawayCa& ca) { setenv(kCaBundleEnv, ca.ca_pem().c_str(), 1); }
  std::string Url(const std::string& host, const std::string& scheme = "https") const {
    return scheme + "://" + host + ":" + std::to_string(nginx_->port()) + "/f";
  }
  // Runs a GET of url, pinned to the server when pin is set.
  ErrorPair Fetch(const std::string& url, bool verify, bool pin) {
    RecordingRequest request(pair_.get(), url);
    request.mutable_options().verify_host = verify;
    if (pin) request.SetIp(L"", L"127.0.0.2", nginx_->port());
    RunToDone(request);
    // The body is compared only on success, because a failed fetch has none to check.
    if (request.result.ok()) {
      EXPECT_EQ(request.body, mdtest::DeterministicBytes(0, 2000));
    }
    return request.result;
  }

  mdtest::ThrowawayCa server_ca_;
  mdtest::ThrowawayCa other_ca_;
  std::unique_ptr<mdtest::NginxServer> nginx_;
};

// The URL and server stay the same; only the trusted CA decides between success and a peer
// verification failure.
TEST_F(TlsTest, VerifyingRequestAcceptsOnlyTheTrustedChainAndName) {
  Trust(server_ca_);
  EXPECT_EQ(Fetch(Url("127.0.0.2"), true, false), ErrorPair{});
  Trust(other_ca_);
  EXPECT_EQ(Fetch(Url("127.0.0.2"), true, false),
            (ErrorPair{kEtCurl, CURLE_PEER_FAILED_VERIFICATION}));
}

// Without verify_host, a chain from an untrusted CA is still accepted.
TEST_F(TlsTest, RequestWithoutTheFlagKeepsAcceptingAnyCertificate) {
  Trust(other_ca_);
  EXPECT_EQ(Fetch(Url("127.0.0.2"), false, false), ErrorPair{});
}

TEST_F(TlsTest, PinnedAddressIsCheckedAgainstTheUrlsHostName) {
  Trust(server_ca_);
  // The certificate names localhost and 127.0.0.2, not 127.0.0.3.
  EXPECT_EQ(Fetch(Url("localhost"), true, true), ErrorPair{});
  EXPECT_EQ(Fetch(Url("127.0.0.3"), true, true),
            (ErrorPair{kEtCurl, CURLE_PEER_FAILED_VERIFICATION}));
}

// Verification must also apply when the scheme is spelled in upper or mixed case, both ways round
// for each spelling.
TEST_F(TlsTest, SchemeInAnyCaseIsVerified) {
  for (const char* scheme : {"https", "HTTPS", "HtTpS"}) {
    SCOPED_TRACE(scheme);
    Trust(other_ca_);
    EXPECT_EQ(Fetch(Url("127.0.0.2", scheme), true, false),
              (ErrorPair{kEtCurl, CURLE_PEER_FAILED_VERIFICATION}));
    Trust(server_ca_);
    EXPECT_EQ(Fetch(Url("127.0.0.2", scheme), true, false), ErrorPair{});
  }
}

TEST_F(TlsTest, RedirectFromPlainHttpToHttpsIsVerified) {
  mdtest::NginxServer plain({.addresses = {"127.0.0.3"}});
  plain.AddLocation({.match = "= /go", .return_status = 302, .return_target = Url("127.0.0.2")});
  plain.Start();
  const std::string url = "http://127.0.0.3:" + std::to_string(plain.port()) + "/go";
  Trust(other_ca_);
  EXPECT_EQ(Fetch(url, true, false), (ErrorPair{kEtCurl, CURLE_PEER_FAILED_VERIFICATION}));
  EXPECT_EQ(Fetch(url, false, false), ErrorPair{});
  Trust(server_ca_);
  EXPECT_EQ(Fetch(url, true, false), ErrorPair{});
}

}  // namespace
