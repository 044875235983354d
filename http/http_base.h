// One HTTP request as the program sees it: the caller's options (URL, query, header lines,
// pinned address, form fields, method, range...), the bookkeeping that the scheduler and the
// retry logic keep about it, and the error record of the last attempt. The options are a value
// the caller fills; everything else is private to the request, its subclasses' retry logic
// (through the protected verbs) and its scheduler. CHttpMgr is a friend because registration
// is one protocol between the two: it alone writes the registration entry and the scheduler
// pointer, and it ends a retry delay and a silence watch. Owns at most one transfer at a time
// (m_curlHttp). Base of CHttpCommand and of the download peer. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/error_pair.h"
#include "core/proto_value.h"
#include "http/curl_http.h"
#include "http/request_options.h"
#include "http/transfer_options.h"
#include "thread/ref_counted.h"

class CHttpMgr;
class CCurlWorkshop;

inline constexpr uint32_t kRetryDelayMs = 500;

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
  // Configures m_curlHttp from this request's options. False when there is no transfer or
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

  // What the caller asked for. Changes take effect at the next attempt.
  const HttpRequestOptions& options() const { return options_; }
  HttpRequestOptions& mutable_options() { return options_; }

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

  // The transfer of the current attempt; null between attempts.
  const CRefPtr<CCurlHttp>& curl_http() const { return m_curlHttp; }
  // The scheduler the request is registered with (null when it is not) and its engine.
  CHttpMgr* scheduler() const { return scheduler_; }
  CCurlWorkshop* engine() const { return engine_; }
  // Between Start and Stop.
  bool running() const { return running_; }
  // Counted among the scheduler's running requests.
  bool scheduled() const { return entry_.scheduled; }
  // Number the scheduler gave the latest registration.
  uint32_t sequence() const { return entry_.sequence; }
  // A retry waiting for its back-off; the scheduler starts it only once that elapsed.
  bool delayed() const { return delayed_; }
  // Starts of the address in use, this attempt included.
  uint32_t attempts() const { return attempts_; }
  // Tick of the last sign of life; 0 while the request is not watched for silence.
  uint32_t last_activity() const { return last_activity_; }
  // A 3xx status was seen.
  bool redirected() const { return redirected_; }

 protected:
  // The pair later registrations and transfers use.
  void BindTo(CHttpMgr* scheduler, CCurlWorkshop* engine);
  // Makes transfer the one of the next attempt (it replaces none: release the old one first).
  void SetTransfer(CRefPtr<CCurlHttp> transfer);
  // Deactivates the current transfer, closes its streams and lets it go.
  void ReleaseTransfer();
  void set_attempts(uint32_t attempts) { attempts_ = attempts; }
  // The next registration waits for the back-off counted from start_tick.
  void StartRetryDelay(uint32_t start_tick);
  void CancelRetryDelay() { delayed_ = false; }
  // Last-activity tick = tick (Touch uses now).
  void TouchAt(uint32_t tick) { last_activity_ = tick; }
  void set_redirected() { redirected_ = true; }

 private:
  friend class CHttpMgr;

  // What the scheduler writes when it registers and starts the request.
  struct SchedulerEntry {
    uint32_t sequence = 0;
    uint32_t register_tick = 0;
    bool scheduled = false;
  };

  CRefPtr<CCurlHttp> m_curlHttp;
  CHttpMgr* scheduler_ = nullptr;
  CCurlWorkshop* engine_ = nullptr;
  HttpRequestOptions options_;
  SchedulerEntry entry_;
  bool running_ = false;
  uint32_t attempts_ = 0;
  bool delayed_ = false;
  uint32_t delay_start_ = 0;
  uint32_t last_activity_ = 0;  // 0 = not watched
  bool redirected_ = false;
  ProtoValue error_;
};
