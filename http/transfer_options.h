// What a request asks of one transfer: the fields the set-up turns into libcurl options.
// Filled by CHttpBase::Prepare on the main thread.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

inline constexpr int32_t kHttpMethodGet = 1;
inline constexpr int32_t kHttpMethodPost = 2;

struct TransferOptions {
  std::wstring url;  // the full URL (query appended)
  int32_t method = kHttpMethodGet;
  uint64_t range_start = 0;  // both 0: no range; end inclusive
  uint64_t range_end = 0;
  uint64_t body_size = 0;  // POST body length (upload total when there is an input stream)
  uint32_t connect_timeout_s = 5;
  bool verify_host = false;  // verify peer and host name of every TLS connection
  std::vector<std::string> header_lines;
  std::vector<std::string> connect_to;  // CURLOPT_CONNECT_TO entries
  std::vector<std::pair<std::string, std::string>> form_fields;
};

// The Range header value for [start, end]: "start-end" when end != 0 and end >= start,
// "start-" when start != 0 and end == 0, otherwise "" (no range).
std::string FormatRange(uint64_t start, uint64_t end);
