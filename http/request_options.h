// What a caller asks of an HTTP request: where it goes, what it sends and how patiently it is
// tried. A plain value held by each CHttpBase (its options()); the request itself changes a
// few of them as it runs (a redirect drops the pinned address, Stop empties the header lines
// and form fields). Main thread, like the request that holds it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "http/transfer_options.h"

inline constexpr int32_t kDefaultMaxAttempts = 2;
inline constexpr uint32_t kDefaultConnectTimeoutS = 5;

struct HttpRequestOptions {
  std::wstring url;    // the base URL (CHttpCommand takes its URL from its address list)
  std::wstring query;  // appended to the URL when not empty, verbatim
  std::vector<std::string> header_lines;  // complete lines, "Name:value"
  std::vector<std::string> connect_to;    // CURLOPT_CONNECT_TO entries (see SetIp)
  std::vector<std::pair<std::string, std::string>> form_fields;  // sent as a multipart form
  int32_t method = kHttpMethodGet;
  uint64_t range_start = 0;  // both 0: no range; end inclusive
  uint64_t range_end = 0;
  uint64_t body_size = 0;                      // length of the POST body
  int32_t max_attempts = kDefaultMaxAttempts;  // attempts on one address
  uint32_t connect_timeout_s = kDefaultConnectTimeoutS;
  int32_t priority = 0;              // the scheduler starts priority 1 before 0
  bool verify_host = false;          // verify the certificate and host name of HTTPS connections
  uint32_t inactivity_limit_ms = 0;  // silence after which the scheduler ends an attempt; 0 = none
};
