/*
 * Drives one libcurl HTTP transfer. Setup configures the easy handle and points its header, write
 * and read callbacks at this object. The engine thread then passes each header line through
 * OnRecieveHeader, writes each body chunk to the output stream and fills each upload chunk from
 * the input stream. The status is re-read from libcurl while it is unknown, interim or a redirect,
 * and each response's headers are collected and posted to the workshop when its block ends. Byte
 * counts are posted under a rate limit, and the engine flushes what was held back.
 */
#include "http/curl_http.h"

#include <cerrno>
#include <cstdlib>
#include <string_view>

#include "http/curl_workshop.h"
#include "http/header_line.h"
#include "http/http_headers.h"
#include "http/stream_error.h"
#include "logger/log.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace {

// Result reported for a status query on a transfer that has no easy handle.
constexpr int kNoHandleQueryResult = 93;
// Minimum spacing of byte-count events.
constexpr uint32_t kReceivedEventIntervalMs = 10;
// Sent and received events share last_event_tick_, so an event of either kind also delays the
// other kind.
constexpr uint32_t kSentEventIntervalMs = 100;
// How much of an error body goes into the log line.
constexpr size_t kErrorBodyLogBytes = 1000;

// How libcurl hands over the first line of every response, HTTP/1.x and HTTP/2 alike.
constexpr std::string_view kStatusLinePrefix = "HTTP/";

// kHttpStatusUnknown (700) also counts as an error here. While no status has been read, bodies are
// dropped and headers are posted empty.
bool IsHttpError(int32_t status) { return status < 100 || status > 399; }

// The user pointer is the transfer that Setup registered. Returning a count other than the length
// given makes libcurl fail the transfer, so an inactive transfer stops here.
size_t HeaderCallback(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<CCurlHttp*>(user);
  if (transfer == nullptr || !transfer->active()) return 0;
  return transfer->OnRecieveHeader(data, size * count);
}

size_t WriteCallback(char* data, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<CCurlHttp*>(user);
  if (transfer == nullptr || !transfer->active()) return 0;
  // The extra reference keeps the transfer alive through the write and the byte counting.
  CRefPtr<CCurlHttp> hold(transfer);
  const size_t n = transfer->OnRecieveBody(data, size * count);
  transfer->CountReceived(n);
  return n;
}

size_t ReadCallback(char* buffer, size_t size, size_t count, void* user) {
  auto* transfer = static_cast<CCurlHttp*>(user);
  if (transfer == nullptr || !transfer->active()) return 0;
  const size_t n = transfer->OnSendBody(buffer, size * count);
  // CURL_READFUNC_ABORT is a signal, not a byte count, so it is kept out of the sent bytes.
  if (n != CURL_READFUNC_ABORT) transfer->CountSent(n);
  return n;
}

}  // namespace

CCurlHttp::CCurlHttp(CurlListener* listener, CCurlWorkshop* engine) : CCurlBase(listener, engine) {}

// The streams are closed before they are released. The lists and the easy handle go last, with the
// handle cleared so that easy() returns null afterwards.
CCurlHttp::~CCurlHttp() {
  CloseStreams();
  output_.reset();
  input_.reset();
  FreeLists();
  if (CURL* e = easy()) {
    curl_easy_cleanup(e);
    set_easy(nullptr);
  }
}

// The pointers are nulled so that Setup followed by the destructor frees nothing twice. Resetting
// form_last_ makes curl_formadd start a new chain.
void CCurlHttp::FreeLists() {
  if (header_list_) curl_slist_free_all(header_list_);
  if (connect_to_list_) curl_slist_free_all(connect_to_list_);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  if (form_first_) curl_formfree(form_first_);
#pragma GCC diagnostic pop
  header_list_ = nullptr;
  connect_to_list_ = nullptr;
  form_first_ = nullptr;
  form_last_ = nullptr;
}

// An existing handle is reused via curl_easy_reset, which clears its options. All per-request
// state (upload counters, status, headers, lists) is reset before the options are set again.
bool CCurlHttp::Setup(const TransferOptions& options) {
  CURL* e = easy();
  if (e != nullptr) {
    curl_easy_reset(e);
  } else {
    e = curl_easy_init();
    if (e == nullptr) return false;
    set_easy(e);
  }
  upload_total_ = 0;
  upload_sent_ = 0;
  http_status_.store(kHttpStatusUnknown);
  headers_.reset();
  FreeLists();

  const std::string url = platform::WideToUtf8(options.url);
  curl_easy_setopt(e, CURLOPT_URL, url.c_str());
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &HeaderCallback);
  // Each callback receives this object as its user pointer and casts it back to CCurlHttp.
  curl_easy_setopt(e, CURLOPT_HEADERDATA, this);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &WriteCallback);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(e, CURLOPT_READFUNCTION, &ReadCallback);
  curl_easy_setopt(e, CURLOPT_READDATA, this);
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, kHttpMaxRedirects);
  curl_easy_setopt(e, CURLOPT_USERAGENT, kHttpUserAgent);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_timeout_s));

  // What this program downloads runs with administrator rights, so a request that asks for
  // verification checks both the certificate chain and the host name. A pinned address keeps
  // the URL's host name for the check. The check is on whatever the URL's scheme: a plain
  // connection has nothing to check, while a TLS one ("https", in any case, or a redirect that
  // libcurl follows from "http" to "https") must not go unverified.
  if (options.verify_host) {
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L);
    const char* bundle = std::getenv(kCaBundleEnv);
    // An empty variable is ignored. A set one replaces the certificate directory, because CAPATH
    // is cleared, so only the bundle's certificates are trusted.
    if (bundle != nullptr && *bundle != '\0') {
      curl_easy_setopt(e, CURLOPT_CAINFO, bundle);
      curl_easy_setopt(e, CURLOPT_CAPATH, nullptr);
    }
  } else {
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 0L);
    curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 0L);
  }

  if (options.method == kHttpMethodPost) {
    curl_easy_setopt(e, CURLOPT_POST, 1L);
    std::lock_guard<std::mutex> lock(stream_lock_);
    // The body size is only declared when an input stream was set before Setup. Without one,
    // upload_total_ stays 0 and OnSendBody supplies nothing.
    if (input_) {
      curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(options.body_size));
      upload_total_ = options.body_size;
    }
  } else {
    const std::string range = FormatRange(options.range_start, options.range_end);
    // An empty range string sets no range, so the whole body is requested.
    if (!range.empty()) curl_easy_setopt(e, CURLOPT_RANGE, range.c_str());
  }

  if (!options.header_lines.empty()) {
    for (const std::string& line : options.header_lines)
      header_list_ = curl_slist_append(header_list_, line.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, header_list_);
  }
  if (!options.connect_to.empty()) {
    for (const std::string& entry : options.connect_to)
      connect_to_list_ = curl_slist_append(connect_to_list_, entry.c_str());
    curl_easy_setopt(e, CURLOPT_CONNECT_TO, connect_to_list_);
  }
  if (!options.form_fields.empty()) {
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    for (const auto& [name, value] : options.form_fields) {
      curl_formadd(&form_first_, &form_last_, CURLFORM_COPYNAME, name.c_str(),
                   CURLFORM_COPYCONTENTS, value.c_str(), CURLFORM_END);
    }
    curl_easy_setopt(e, CURLOPT_HTTPPOST, form_first_);
#pragma GCC diagnostic pop
  }
  return true;
}

void CCurlHttp::SetOutputStream(std::unique_ptr<OBaseStream> stream) {
  std::lock_guard<std::mutex> lock(stream_lock_);
  output_ = std::move(stream);
}

void CCurlHttp::SetInputStream(std::unique_ptr<IBaseStream> stream) {
  std::lock_guard<std::mutex> lock(stream_lock_);
  input_ = std::move(stream);
}

ErrorPair CCurlHttp::OutputStreamError() const {
  std::lock_guard<std::mutex> lock(stream_lock_);
  const auto* source = dynamic_cast<const IStreamErrorSource*>(output_.get());
  return source ? source->GetStreamError() : ErrorPair{};
}

std::string CCurlHttp::primary_ip() const {
  std::lock_guard<std::mutex> lock(ip_lock_);
  return primary_ip_;
}

// Without a handle, query stays 93 and the status is left as it was, then logged as an error. A
// 200 answer while resume_ is set means the range was ignored and the full body follows, so the
// output stream is emptied before any body is written.
void CCurlHttp::RefreshStatus() {
  int32_t status = http_status();
  int query = kNoHandleQueryResult;
  if (CURL* e = easy()) {
    long code = 0;
    query = curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &code);
    if (query == CURLE_OK) status = static_cast<int32_t>(code);
    char* ip = nullptr;
    if (curl_easy_getinfo(e, CURLINFO_PRIMARY_IP, &ip) == CURLE_OK && ip != nullptr) {
      std::lock_guard<std::mutex> lock(ip_lock_);
      primary_ip_ = ip;
    }
    http_status_.store(status);
  }
  if (query != CURLE_OK || IsHttpError(status)) {
    LOG_ERRO(L"CCurlHttp::OnRecieveHeader HTTP error code:%d httpcode:%d ", query, status);
  }
  if (status == 200 && resume_) {
    LOG_INFO(L"httpcode==200 不支持断点续传，清空文件");
    std::lock_guard<std::mutex> lock(stream_lock_);
    if (output_) output_->Reset();
  }
}

// The status is re-read only while it is unknown, 1xx or 3xx. Once a 2xx or an error status is
// known, it sticks for the rest of the transfer.
size_t CCurlHttp::OnRecieveHeader(const char* data, size_t length) {
  const int32_t before = http_status();
  // An interim 1xx answer is followed by the real status line, so it is read again too.
  if (before == kHttpStatusUnknown || (before >= 100 && before <= 199) ||
      (before >= 300 && before <= 399)) {
    RefreshStatus();
    // Connections that follow a redirect may go elsewhere: the pinned address only applies
    // to the first server.
    const int32_t status = http_status();
    // Only a 3xx answer clears CONNECT_TO, so the redirect target is resolved normally.
    if (status >= 300 && status <= 399 && connect_to_list_ != nullptr) {
      if (CURL* e = easy()) curl_easy_setopt(e, CURLOPT_CONNECT_TO, nullptr);
    }
  }
  const int32_t status = http_status();
  const std::string_view line(data, length);
  const bool block_end = line == "\r\n" || line == "\n";
  // Any non-blank line opens the block and the blank line closes it. FinalResult reads this flag
  // once the transfer ends.
  in_header_block_ = !block_end;
  // Every response of the transfer (an interim 1xx, each redirect, the final answer) begins
  // with its status line and is judged by its own fields only.
  if (line.starts_with(kStatusLinePrefix)) headers_.reset();
  // For an error status, every header line posts the status with an empty value and nothing is
  // collected.
  if (IsHttpError(status)) {
    CCurlWorkshop::PostHeaders(this, status, ProtoValue());
    return length;
  }
  // The blank line posts the collected fields. This also happens for interim and redirect
  // responses, each with only its own fields.
  if (block_end) {
    CCurlWorkshop::PostHeaders(this, status, headers_);
    return length;
  }
  std::wstring name;
  std::wstring value;
  // Lines that do not parse as a name and value, such as the status line, are skipped.
  if (ParseHeaderLine(line, &name, &value)) SetHeader(headers_, name, value);
  return length;
}

// Returning 0 for an error body makes libcurl end the transfer after the first 1000 bytes are
// logged.
size_t CCurlHttp::OnRecieveBody(const char* data, size_t length) {
  const int32_t status = http_status();
  if (IsHttpError(status)) {
    const std::string_view head(data, length < kErrorBodyLogBytes ? length : kErrorBodyLogBytes);
    LOG_ERRO(L"CCurlHttp::OnRecieveBody HTTP error  httpcode:%d %s", status,
             platform::Utf8ToWide(head));
    return 0;
  }
  std::unique_lock<std::mutex> lock(stream_lock_);
  if (!output_ || !active()) return 0;
  const int64_t written = output_->Write(data, length);
  // A short write passes its count through, and libcurl treats any count below length as a write
  // failure.
  if (written >= 0) return static_cast<size_t>(written);
  const auto* source = dynamic_cast<const IStreamErrorSource*>(output_.get());
  const int32_t code = source ? source->GetStreamError().ec : 0;
  // The lock is released before logging, so the log call never runs while holding the stream lock.
  lock.unlock();
  LOG_ERRO(L"CCurlHttp::OnRecieveBody  Write file error %d", code);
  return 0;
}

size_t CCurlHttp::OnSendBody(char* buffer, size_t capacity) {
  std::unique_lock<std::mutex> lock(stream_lock_);
  // This returns 0, which ends the body, when no input is set, no size was declared, or everything
  // was sent.
  if (!input_ || upload_total_ == 0 || upload_sent_ >= upload_total_) return 0;
  const uint64_t left = upload_total_ - upload_sent_;
  // For example, a total of 1000 with 900 sent and a capacity of 16384 gives want 100.
  const size_t want = left < capacity ? static_cast<size_t>(left) : capacity;
  const int64_t read = input_->Read(buffer, want);
  if (read >= 0) {
    upload_sent_ += static_cast<uint64_t>(read);
    return static_cast<size_t>(read);
  }
  // errno is saved before unlocking and logging, since either could overwrite it.
  const int error = errno;
  lock.unlock();
  LOG_ERRO(L"CCurlHttp::OnSendBody  Read file error %d", error);
  // A short body would leave the server waiting for the rest: end the transfer now.
  return CURL_READFUNC_ABORT;
}

void CCurlHttp::CloseStreams() {
  std::lock_guard<std::mutex> lock(stream_lock_);
  if (output_) output_->Close();
  if (input_) input_->Close();
}

// Bytes are always accumulated, and an event goes out only when more than 10 ms have passed. The
// unsigned subtraction stays correct across a tick wrap. For example, after an event at tick 1000,
// bytes at 1005 are held and are posted together with the next bytes at 1011.
void CCurlHttp::CountReceived(size_t bytes) {
  received_since_event_ += bytes;
  if (!progress_) return;
  const uint32_t now = platform::GetTickCount();
  if (now - last_event_tick_ <= kReceivedEventIntervalMs) return;
  last_event_tick_ = now;
  CCurlWorkshop::PostBytesReceived(this, static_cast<uint32_t>(received_since_event_));
  received_since_event_ = 0;
}

// This posts only the count of the current call. Counts from calls that fall inside the 100 ms gap
// are not added up.
void CCurlHttp::CountSent(size_t bytes) {
  if (!progress_) return;
  const uint32_t now = platform::GetTickCount();
  if (now - last_event_tick_ <= kSentEventIntervalMs) return;
  last_event_tick_ = now;
  CCurlWorkshop::PostBytesSent(this, static_cast<uint32_t>(bytes));
}

int32_t CCurlHttp::FinalResult(int32_t curl_code) {
  // A transfer that failed, or whose last header block ended, keeps libcurl's code.
  if (curl_code != CURLE_OK || !in_header_block_) return curl_code;
  LOG_ERRO(L"CCurlHttp::OnRecieveHeader response cut inside its headers httpcode:%d",
           http_status());
  return CURLE_PARTIAL_FILE;
}

bool CCurlHttp::FlushHeldProgress() {
  if (!progress_ || received_since_event_ == 0) return false;
  const uint32_t now = platform::GetTickCount();
  // True tells the engine that a count is still held and must be flushed on a later pass.
  if (now - last_event_tick_ <= kReceivedEventIntervalMs) return true;
  last_event_tick_ = now;
  CCurlWorkshop::PostBytesReceived(this, static_cast<uint32_t>(received_since_event_));
  received_since_event_ = 0;
  return false;
}

// Unlike FlushHeldProgress, this posts regardless of the interval, because the transfer is
// finishing.
void CCurlHttp::FlushProgress() {
  if (!progress_ || received_since_event_ == 0) return;
  last_event_tick_ = platform::GetTickCount();
  CCurlWorkshop::PostBytesReceived(this, static_cast<uint32_t>(received_since_event_));
  received_since_event_ = 0;
}
