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

int64_t RecordCode(const ProtoValue& record, int32_t et) {
  const ProtoValue& member = record[ErrorTypeName(et)];
  const ProtoValue& code = member[kCode];
  return code.kind() == ProtoValue::kInteger ? code.integer() : 0;
}

}  // namespace

CHttpBase::CHttpBase(CHttpMgr* scheduler, CCurlWorkshop* engine)
    : m_scheduler(scheduler), m_engine(engine) {}

CHttpBase::~CHttpBase() { CHttpBase::Stop(); }

std::wstring CHttpBase::GetUrl() { return m_url; }

void CHttpBase::SetIp(std::wstring_view host, std::wstring_view ip, uint16_t port) {
  m_connectTo.clear();
  if (ip.empty()) return;
  LOG_INFO(L"设置ip%s--%s:%u", GetUrl(), ip, port);
  m_connectTo.push_back(platform::FormatA("::%s:%u", platform::WideToUtf8(ip), port));
}

bool CHttpBase::IsRetryDelayElapsed() {
  const uint32_t elapsed = platform::GetTickCount() - m_delayStart;
  // A tick not past the start shows up as a huge unsigned difference.
  return elapsed > kRetryDelayMs && elapsed < 0x80000000u;
}

std::wstring CHttpBase::FullUrl() {
  std::wstring url = GetUrl();
  if (m_query.empty()) return url;
  if (url.find(L'?') == std::wstring::npos) url += L'?';
  if (url.back() != L'?' && url.back() != L'&') url += L'&';
  url += m_query;
  return url;
}

TransferOptions CHttpBase::BuildTransferOptions() {
  TransferOptions options;
  options.url = FullUrl();
  options.method = m_method;
  options.range_start = m_rangeStart;
  options.range_end = m_rangeEnd;
  options.body_size = m_bodySize;
  options.connect_timeout_s = m_connectTimeoutS;
  options.verify_host = m_verifyHost;
  options.header_lines = m_headerLines;
  options.connect_to = m_connectTo;
  options.form_fields = m_formFields;
  return options;
}

bool CHttpBase::Prepare() {
  if (!m_curlHttp) return false;
  return m_curlHttp->Setup(BuildTransferOptions());
}

ErrorPair CHttpBase::Start() {
  if (m_running) return {kEtUser, kEcAlreadyRunning};
  ++m_attempts;
  m_running = true;
  Prepare();
  if (m_curlHttp && m_engine) m_engine->AddTransfer(m_curlHttp.get());
  return {};
}

void CHttpBase::Stop() {
  m_headerLines.clear();
  m_formFields.clear();
  if (m_running) {
    m_running = false;
    if (m_curlHttp && m_engine) m_engine->RemoveTransfer(m_curlHttp.get());
    m_lastActivity = 0;
  }
  if (m_curlHttp) {
    m_curlHttp->set_active(false);
    m_curlHttp->CloseStreams();
    m_curlHttp = nullptr;
  }
  if (CHttpMgr* scheduler = m_scheduler) {
    scheduler->Remove(this);
    m_scheduler = nullptr;
  }
}

void CHttpBase::Touch() { m_lastActivity = platform::GetTickCount(); }

void CHttpBase::OnTransferRemoved() {}

void CHttpBase::OnHttpCode(int32_t status, const ProtoValue& headers) {
  if (status < 300 || status > 399) return;
  m_redirected = true;
  if (m_connectTo.empty()) return;
  m_connectTo.clear();
  LOG_INFO(L"取消指定ip");
}

void CHttpBase::OnDataReceived(uint64_t bytes) {}

ErrorPair CHttpBase::GetError() const {
  if (m_error.kind() != ProtoValue::kObject) return {};
  if (m_error.hasKey(L"sys")) {
    const int64_t code = RecordCode(m_error, kEtSys);
    if (code != 0) return {kEtSys, static_cast<int32_t>(code)};
  }
  if (m_error.hasKey(L"user")) {
    const int64_t code = RecordCode(m_error, kEtUser);
    if (code != 0) return {kEtUser, static_cast<int32_t>(code)};
  }
  if (m_error.hasKey(L"http")) {
    const int64_t code = RecordCode(m_error, kEtHttp);
    if (code < 100 || code >= 400) return {kEtHttp, static_cast<int32_t>(code)};
  }
  if (m_error.hasKey(L"curl")) {
    const int64_t code = RecordCode(m_error, kEtCurl);
    if (code != 0) return {kEtCurl, static_cast<int32_t>(code)};
  }
  return {};
}

void CHttpBase::SetErrorCode(int32_t et, int64_t code) {
  const wchar_t* name = ErrorTypeName(et);
  if (*name == L'\0') return;
  if (m_error.kind() != ProtoValue::kObject && !m_error.isNull()) m_error.reset();
  m_error[name][kCode] = ProtoValue(code);
}

void CHttpBase::ClearError() { m_error.reset(); }
