// The outcome of every asynchronous HTTP or download operation: an error type and a code
// within that type. (0, 0) is success. Plain value type, usable on any thread.
#pragma once

#include <cstdint>

// Error types: the first number of every pair.
inline constexpr int32_t kEtOk = 0;
inline constexpr int32_t kEtSys = 1;     // Windows error code (GetLastError)
inline constexpr int32_t kEtCrt = 2;     // runtime library errno
inline constexpr int32_t kEtUser = 3;    // the program's own codes below
inline constexpr int32_t kEtHttp = 4;    // HTTP status below 100 or from 400 up
inline constexpr int32_t kEtCurl = 5;    // libcurl result code (CURLcode)
inline constexpr int32_t kEtWebkit = 6;  // not produced by the HTTP client
inline constexpr int32_t kEtDp = 7;      // not produced by the HTTP client

// The program's own codes, carried with kEtUser.
inline constexpr int32_t kEcAlreadyRunning = -1;   // request already running / peer without block
inline constexpr int32_t kEcBlockComplete = 2005;  // download block already complete: success
inline constexpr int32_t kEcRangeIgnored =
    2008;  // ranged request answered with 200 (sent with kEtHttp)
inline constexpr int32_t kEcLengthMismatch = 2009;   // response length differs from the block
inline constexpr int32_t kEcInactive = 3002;         // no sign of life for longer than the limit
inline constexpr int32_t kEcRedirectRefused = 3003;  // redirect of a peer pinned to an address

// libcurl's "peer certificate or host name could not be verified"
// (CURLE_PEER_FAILED_VERIFICATION; libcurl before 7.62 reported 51 here).
inline constexpr int32_t kEcCurlPeerFailedVerification = 60;

struct ErrorPair {
  int32_t et = 0;
  int32_t ec = 0;

  bool ok() const { return et == 0 && ec == 0; }
  bool operator==(const ErrorPair&) const = default;
};

// The name of an error type as used for error-record members and stream errors
// ("ok", "sys", "crt", "user", "http", "curl", "webkit", "dp"); "" for an unknown type.
const wchar_t* ErrorTypeName(int32_t et);
