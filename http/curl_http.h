// The HTTP transfer: the easy handle's set-up, the response status and headers, and the
// streams that receive the body and supply an upload. Created by CCurlWorkshop for a
// request; the request configures it on the main thread, then the engine thread drives it.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/buffer_stream.h"
#include "core/error_pair.h"
#include "core/proto_value.h"
#include "http/curl_base.h"
#include "http/transfer_options.h"

// No status known yet.
inline constexpr int32_t kHttpStatusUnknown = 700;
inline constexpr char kHttpUserAgent[] = "HTTP-KXQV-1.0";
inline constexpr long kHttpMaxRedirects = 5;
// Names a PEM file of CA certificates that replaces the system store for verifying requests.
inline constexpr char kCaBundleEnv[] = "MINI_DOWNLOADER_CA_BUNDLE";

class CCurlHttp : public CCurlBase {
 public:
  CCurlHttp(CurlListener* listener, CCurlWorkshop* engine);
  ~CCurlHttp() override;

  // Main thread, before the transfer is handed to the engine: (re)creates the easy handle and
  // sets every option from the request. False when libcurl cannot make a handle.
  bool Setup(const TransferOptions& options);

  // Main thread, before Setup: whether byte-count events are sent, and whether the request asked
  // for a byte range appended to existing data (a 200 answer then empties the output stream).
  void set_progress(bool progress) { progress_ = progress; }
  void set_resume(bool resume) { resume_ = resume; }
  bool progress() const { return progress_; }
  bool resume() const { return resume_; }

  // The body sink and the upload source. Replacing them is only allowed while the engine does
  // not drive the transfer.
  void SetOutputStream(std::unique_ptr<OBaseStream> stream);
  void SetInputStream(std::unique_ptr<IBaseStream> stream);
  OBaseStream* output_stream() const { return output_.get(); }
  IBaseStream* input_stream() const { return input_.get(); }
  // The output stream's own error (see IStreamErrorSource); (0, 0) when it has none.
  ErrorPair OutputStreamError() const;

  int32_t http_status() const { return http_status_.load(std::memory_order_acquire); }
  // The server address libcurl connected to for the last response ("" before any).
  std::string primary_ip() const;
  uint64_t upload_sent() const { return upload_sent_; }

  size_t OnRecieveHeader(const char* data, size_t length) override;
  size_t OnRecieveBody(const char* data, size_t length) override;
  size_t OnSendBody(char* buffer, size_t capacity) override;
  void CloseStreams() override;
  void FlushProgress() override;
  bool FlushHeldProgress() override;
  // libcurl reports success for a response whose connection closed in the middle of its
  // header block; that is a cut response (CURLE_PARTIAL_FILE), not an empty success.
  int32_t FinalResult(int32_t curl_code) override;

  // Engine thread, from the write and read callbacks: byte counting and the rate-limited
  // progress events.
  void CountReceived(size_t bytes);
  void CountSent(size_t bytes);

 private:
  // Reads status and server address of the response that is arriving; logs error statuses
  // and empties the output stream when a ranged request is answered in full.
  void RefreshStatus();

  bool progress_ = false;
  uint64_t received_since_event_ = 0;  // engine thread
  uint32_t last_event_tick_ = 0;       // engine thread
  ProtoValue headers_;                 // engine thread once running: the current response's
  bool in_header_block_ = false;       // engine thread: a header block began and did not end
  std::atomic<int32_t> http_status_{kHttpStatusUnknown};
  uint64_t upload_total_ = 0;
  uint64_t upload_sent_ = 0;
  bool resume_ = false;

  mutable std::mutex ip_lock_;  // primary_ip_ is written by the engine, read by the main thread
  std::string primary_ip_;

  // Guards the streams against CloseStreams from the main thread while a callback of the
  // engine thread uses them.
  mutable std::mutex stream_lock_;
  std::unique_ptr<OBaseStream> output_;
  std::unique_ptr<IBaseStream> input_;

  void FreeLists();

  struct curl_slist* header_list_ = nullptr;
  struct curl_slist* connect_to_list_ = nullptr;
  struct curl_httppost* form_first_ = nullptr;
  struct curl_httppost* form_last_ = nullptr;
};
