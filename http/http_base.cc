/*
 * Implements the request base. BuildTransferOptions copies the options into a TransferOptions,
 * Prepare hands that to the transfer, and Start marks the attempt running and gives the transfer
 * to the engine. Stop undoes this, releases the transfer and unregisters from the scheduler. An
 * attempt's errors live in one ProtoValue object keyed by error type name, each member holding a
 * "code": SetErrorCode writes it and GetError reads it back in a fixed precedence. The retry delay
 * and last activity are plain tick counts that the scheduler reads.
 */
#include "http/http_base.h"

#include "http/curl_workshop.h"
#include "http/http_mgr.h"
#include "logger/log.h"
#include "platform/clock.h"
#include "platform/format.h"
#include "platform/text.h"

namespace {

// Every error-record member is an object holding one integer "code".
constexpr wchar_t kCode[] = L"code";

// A missing member or a non-integer code reads as 0, which GetError takes as no error for sys,
// user and curl.
int64_t RecordCode(const ProtoValue& record, int32_t et) {
  const ProtoValue& member = record[ErrorTypeName(et)];
  const ProtoValue& code = member[kCode];
  return code.kind() == ProtoValue::kInteger ? code.integer() : 0;
}

}  // namespace

CHttpBase::CHttpBase(CHttpMgr* scheduler, CCurlWorkshop* engine)
    : scheduler_(scheduler), engine_(engine) {}

// Only the base Stop runs here, because the subclass part is already destroyed when this
// destructor runs.
CHttpBase::~CHttpBase() { CHttpBase::Stop(); }

std::wstring CHttpBase::GetUrl() { return options_.url; }

void CHttpBase::SetIp(std::wstring_view host, std::wstring_view ip, uint16_t port) {
  options_.connect_to.clear();
  if (ip.empty()) return;
  LOG_INFO(L"设置ip%s--%s:%u", GetUrl(), ip, port);
  options_.connect_to.push_back(platform::FormatA("::%s:%u", platform::WideToUtf8(ip), port));
}

bool CHttpBase::IsRetryDelayElapsed() {
  // Unsigned subtraction wraps across a counter rollover, e.g. start 0xFFFFFF00 and now 0x100 give
  // 512, which is above 500, so the delay has elapsed.
  const uint32_t elapsed = platform::GetTickCount() - delay_start_;
  // A tick not past the start shows up as a huge unsigned difference.
  return elapsed > kRetryDelayMs && elapsed < 0x80000000u;
}

std::wstring CHttpBase::FullUrl() {
  std::wstring url = GetUrl();
  if (options_.query.empty()) return url;
  // For example "a?x=1" gets "&" before the query, "a" gets "?", and "a?" or "a?x=1&" get nothing
  // more; an empty URL gets "?", so back() is never read on an empty string.
  if (url.find(L'?') == std::wstring::npos) url += L'?';
  if (url.back() != L'?' && url.back() != L'&') url += L'&';
  url += options_.query;
  return url;
}

TransferOptions CHttpBase::BuildTransferOptions() {
  TransferOptions transfer;
  transfer.url = FullUrl();
  transfer.method = options_.method;
  transfer.range_start = options_.range_start;
  transfer.range_end = options_.range_end;
  transfer.body_size = options_.body_size;
  transfer.connect_timeout_s = options_.connect_timeout_s;
  transfer.verify_host = options_.verify_host;
  transfer.header_lines = options_.header_lines;
  transfer.connect_to = options_.connect_to;
  transfer.form_fields = options_.form_fields;
  return transfer;
}

bool CHttpBase::Prepare() {
  if (!m_curlHttp) return false;
  return m_curlHttp->Setup(BuildTransferOptions());
}

ErrorPair CHttpBase::Start() {
  if (running_) return {kEtUser, kEcAlreadyRunning};
  ++attempts_;
  running_ = true;
  // Prepare's result is not checked here, and Start returns (0, 0) in either case.
  Prepare();
  if (m_curlHttp && engine_) engine_->AddTransfer(m_curlHttp.get());
  return {};
}

void CHttpBase::Stop() {
  // These option copies are emptied on every Stop, even when not running, so a subclass that
  // retries must refill them before its next Start.
  options_.header_lines.clear();
  options_.form_fields.clear();
  if (running_) {
    running_ = false;
    if (m_curlHttp && engine_) engine_->RemoveTransfer(m_curlHttp.get());
    // A last_activity_ of 0 takes the request out of the scheduler's silence watch.
    last_activity_ = 0;
  }
  ReleaseTransfer();
  // Cleared after Remove, so scheduler() reads null once unregistered and a later Stop, such as
  // the one in the destructor, skips this step.
  if (CHttpMgr* scheduler = scheduler_) {
    scheduler->Remove(this);
    scheduler_ = nullptr;
  }
}

void CHttpBase::Touch() { TouchAt(platform::GetTickCount()); }

void CHttpBase::OnTransferRemoved() {}

void CHttpBase::OnHttpCode(int32_t status, const ProtoValue& headers) {
  // Only 3xx statuses count. Dropping the pin means later attempts are not forced to the pinned
  // address.
  if (status < 300 || status > 399) return;
  redirected_ = true;
  if (options_.connect_to.empty()) return;
  options_.connect_to.clear();
  LOG_INFO(L"取消指定ip");
}

void CHttpBase::OnDataReceived(uint64_t bytes) {}

void CHttpBase::BindTo(CHttpMgr* scheduler, CCurlWorkshop* engine) {
  scheduler_ = scheduler;
  engine_ = engine;
}

void CHttpBase::SetTransfer(CRefPtr<CCurlHttp> transfer) { m_curlHttp = std::move(transfer); }

void CHttpBase::ReleaseTransfer() {
  if (!m_curlHttp) return;
  m_curlHttp->set_active(false);
  m_curlHttp->CloseStreams();
  m_curlHttp = nullptr;
}

void CHttpBase::StartRetryDelay(uint32_t start_tick) {
  delayed_ = true;
  delay_start_ = start_tick;
}

ErrorPair CHttpBase::GetError() const {
  if (error_.kind() != ProtoValue::kObject) return {};
  // For example, a record {http:{code:404}, curl:{code:22}} gives (http, 404); with http 200
  // instead, the check falls through to curl 22.
  if (error_.hasKey(L"sys")) {
    const int64_t code = RecordCode(error_, kEtSys);
    if (code != 0) return {kEtSys, static_cast<int32_t>(code)};
  }
  if (error_.hasKey(L"user")) {
    const int64_t code = RecordCode(error_, kEtUser);
    if (code != 0) return {kEtUser, static_cast<int32_t>(code)};
  }
  if (error_.hasKey(L"http")) {
    const int64_t code = RecordCode(error_, kEtHttp);
    if (code < 100 || code >= 400) return {kEtHttp, static_cast<int32_t>(code)};
  }
  if (error_.hasKey(L"curl")) {
    const int64_t code = RecordCode(error_, kEtCurl);
    if (code != 0) return {kEtCurl, static_cast<int32_t>(code)};
  }
  return {};
}

void CHttpBase::SetErrorCode(int32_t et, int64_t code) {
  const wchar_t* name = ErrorTypeName(et);
  // A code whose type has no name is not recorded.
  if (*name == L'\0') return;
  if (error_.kind() != ProtoValue::kObject && !error_.isNull()) error_.reset();
  error_[name][kCode] = ProtoValue(code);
}

void CHttpBase::ClearError() { error_.reset(); }
