// One HTTP request as the program sees it: URL, query, header lines, pinned address, form
// fields, method and range, the scheduler's bookkeeping, and the error record of the last
// attempt. Owns at most one transfer at a time (m_curlHttp). Base of CHttpCommand and of the
// download peer. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/error_pair.h"
#include "core/proto_value.h"
#include "http/curl_http.h"
#include "http/transfer_options.h"
#include "thread/ref_counted.h"

class CHttpMgr;
class CCurlWorkshop;

inline constexpr uint32_t kRetryDelayMs = 500;
inline constexpr int32_t kDefaultMaxAttempts = 2;
inline constexpr uint32_t kDefaultConnectTimeoutS = 5;

class CHttpBase {
 public:
  // scheduler and engine are the pair this request runs on; either may be null.
  CHttpBase(CHttpMgr* scheduler, CCurlWorkshop* engine);
  CHttpBase(const CHttpBase&) = delete;
  CHttpBase& operator=(const CHttpBase&) = delete;

  // The URL in use (the base URL here).
  virtual std::wstring GetUrl();
  // Pins every connection of later transfers to ip:port (host is ignored); an empty ip removes
  // the pin.
  virtual void SetIp(std::wstring_view host, std::wstring_view ip, uint16_t port);
  // More than kRetryDelayMs passed since the delay start.
  virtual bool IsRetryDelayElapsed();
  virtual ~CHttpBase();
  // Configures m_curlHttp from this request's fields. False when there is no transfer or
  // libcurl cannot make a handle.
  virtual bool Prepare();
  // Starts an attempt on the transfer that the override created: (3, -1) when already running,
  // else attempt count + 1, Prepare, hand the transfer to the engine, (0, 0).
  virtual ErrorPair Start();
  // Ends the current attempt: releases the transfer and unregisters from the scheduler.
  virtual void Stop();
  // Last-activity tick = now.
  virtual void Touch();
  // The engine took a stopped transfer out; nothing to do by default.
  virtual void OnTransferRemoved();
  // The outcome of an attempt: (5, libcurl code), (3, 3002) inactivity, or a start failure.
  virtual void Done(ErrorPair result) = 0;
  // A header block arrived (headers null for error responses). Records redirects and drops a
  // pinned address on a redirect.
  virtual void OnHttpCode(int32_t status, const ProtoValue& headers);
  // Byte counts from progress transfers; nothing to do by default.
  virtual void OnDataReceived(uint64_t bytes);

  // The outcome recorded in the error record: sys, then user, then an HTTP error status, then
  // libcurl, else (0, 0).
  ErrorPair GetError() const;
  // Records code under the error record member named after et ("sys", "user", "http", "curl").
  void SetErrorCode(int32_t et, int64_t code);
  void ClearError();
  // GetUrl with the query appended ('?' or '&' as needed).
  std::wstring FullUrl();
  // The options Prepare hands to the transfer.
  TransferOptions BuildTransferOptions();

  CRefPtr<CCurlHttp> m_curlHttp;
  CHttpMgr* m_scheduler = nullptr;
  CCurlWorkshop* m_engine = nullptr;
  std::vector<std::string> m_headerLines;  // complete lines, "Name:value"
  std::vector<std::string> m_connectTo;    // CURLOPT_CONNECT_TO entries
  std::vector<std::pair<std::string, std::string>> m_formFields;
  bool m_running = false;
  std::wstring m_url;
  std::wstring m_query;
  uint32_t m_sequence = 0;
  uint32_t m_registerTick = 0;
  int32_t m_method = kHttpMethodGet;
  uint64_t m_rangeStart = 0;
  uint64_t m_rangeEnd = 0;
  uint64_t m_bodySize = 0;
  uint32_t m_attempts = 0;
  bool m_scheduled = false;
  ProtoValue m_error;
  int32_t m_maxAttempts = kDefaultMaxAttempts;
  uint32_t m_connectTimeoutS = kDefaultConnectTimeoutS;
  bool m_delayed = false;
  uint32_t m_delayStart = 0;
  int32_t m_priority = 0;
  bool m_verifyHost = false;
  uint32_t m_lastActivity = 0;  // 0 = not watched
  uint32_t m_inactivityLimitMs = 0;  // 0 = none
  bool m_redirected = false;
};
