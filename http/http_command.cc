#include "http/http_command.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "core/buffer_stream.h"
#include "http/curl_workshop.h"
#include "http/http_mgr.h"
#include "http/http_pair.h"
#include "logger/log.h"
#include "platform/clock.h"
#include "platform/last_error.h"
#include "platform/text.h"
#include "thread/main_thread_task.h"

namespace {

constexpr uint16_t kHttpsPort = 443;
constexpr uint16_t kHttpPort = 80;
constexpr std::wstring_view kSchemeEnd = L"://";
constexpr std::wstring_view kHttps = L"https";

std::vector<std::wstring> SplitList(std::wstring_view text) {
  std::vector<std::wstring> pieces;
  size_t start = 0;
  while (true) {
    const size_t end = text.find(L';', start);
    if (end == std::wstring_view::npos) {
      pieces.emplace_back(text.substr(start));
      return pieces;
    }
    pieces.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
}

bool IsHostChar(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
         c == L'.' || c == L'-';
}

bool IsHttpsUrl(const std::wstring& url) {
  return url.size() > kHttps.size() && url.compare(0, kHttps.size(), kHttps) == 0;
}

std::wstring_view WithoutScheme(std::wstring_view url) {
  const size_t scheme = url.find(kSchemeEnd);
  return scheme == std::wstring_view::npos ? url : url.substr(scheme + kSchemeEnd.size());
}

std::wstring IpOf(const CRefPtr<CCurlHttp>& transfer) {
  return platform::Utf8ToWide(transfer->primary_ip());
}

uint32_t LogId(const void* requester) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(requester));
}

}  // namespace

uint16_t UrlPort(std::wstring_view url) {
  std::wstring_view rest = WithoutScheme(url);
  rest = rest.substr(0, std::min(rest.size(), rest.find_first_of(L"/?#")));
  uint32_t port = 0;
  const size_t colon = rest.find(L':');
  if (colon != std::wstring_view::npos) {
    for (size_t i = colon + 1; i < rest.size() && rest[i] >= L'0' && rest[i] <= L'9'; ++i) {
      port = port * 10 + static_cast<uint32_t>(rest[i] - L'0');
      if (port > 0xFFFF) {
        port = 0;
        break;
      }
    }
  }
  if (port != 0) return static_cast<uint16_t>(port);
  return url.substr(0, kHttps.size()) == kHttps ? kHttpsPort : kHttpPort;
}

std::wstring UrlHost(std::wstring_view url) {
  const std::wstring_view rest = WithoutScheme(url);
  size_t end = 0;
  while (end < rest.size() && IsHostChar(rest[end])) ++end;
  return std::wstring(rest.substr(0, end));
}

CHttpCommand::CHttpCommand() : CHttpBase(GeneralHttpMgr(), GeneralHttpEngine()) {
  // Not registered yet: the scheduler is set when the command registers.
  m_scheduler = nullptr;
  m_inactivityLimitMs = kCommandInactivityMs;
}

CHttpCommand::~CHttpCommand() {
  StopDnsThread();
  Stop();
}

bool CHttpCommand::Get(std::wstring_view url, std::wstring_view backup_urls,
                       std::wstring_view addresses, HttpCommandCallback completion,
                       void* user_data) {
  // A running request keeps its lists: refuse before touching them.
  if (m_running) return false;
  if (!backup_urls.empty()) {
    std::vector<std::wstring> pieces = SplitList(backup_urls);
    m_addressList.assign(pieces.begin(), pieces.end());
    if (!url.empty()) {
      m_addressList.remove_if([&](const std::wstring& entry) {
        return entry == url || entry.size() <= kMaxIgnoredUrlLength;
      });
    }
  }
  if (!addresses.empty()) {
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    std::vector<std::wstring> pieces = SplitList(addresses);
    for (size_t taken = 0; taken < kMaxAddressesTaken && !pieces.empty(); ++taken) {
      const size_t index = static_cast<size_t>(std::rand()) % pieces.size();
      m_ipList.push_back(std::move(pieces[index]));
      pieces.erase(pieces.begin() + static_cast<std::ptrdiff_t>(index));
    }
  }
  return Submit(url, completion, user_data);
}

bool CHttpCommand::Post(const std::string& body, std::wstring_view url,
                        HttpCommandCallback completion) {
  // The running transfer reads the body in place: refuse before replacing it.
  if (m_running) return false;
  m_postBody = body;
  m_method = kHttpMethodPost;
  m_bodySize = body.size();
  return Submit(url, completion, nullptr);
}

bool CHttpCommand::Submit(std::wstring_view url, HttpCommandCallback completion,
                          void* user_data) {
  if (m_running) return false;
  if (url.size() > kMaxIgnoredUrlLength) m_addressList.emplace_front(url);
  if (m_addressList.empty()) return false;
  m_completion = completion;
  m_userData = user_data;

  // HTTPS entries first, each group in its order.
  std::stable_partition(m_addressList.begin(), m_addressList.end(), IsHttpsUrl);

  m_dnsUrl = GetUrl();
  m_dnsRetried = false;
  m_ipListMode = false;
  const std::wstring host = UrlHost(m_dnsUrl);
  if (std::all_of(host.begin(), host.end(), [](wchar_t c) { return c == L'.' || (c >= L'0' && c <= L'9'); }))
    m_dnsUrl.clear();

  // A pin left from an earlier request of this object must not carry over to this one.
  m_connectTo.clear();
  m_callerHeaderLines = m_headerLines;
  m_callerFormFields = m_formFields;
  return Register();
}

bool CHttpCommand::Register() {
  ClearError();
  CHttpMgr* scheduler = GeneralHttpMgr();
  if (!scheduler) return false;
  m_scheduler = scheduler;
  m_engine = GeneralHttpEngine();
  scheduler->Add(this);
  return true;
}

void CHttpCommand::RegisterDelayed() {
  m_delayed = true;
  m_delayStart = platform::GetTickCount();
  Register();
}

std::wstring CHttpCommand::GetUrl() {
  if (!m_addressList.empty()) return m_addressList.front();
  if (!m_ipList.empty()) return m_dnsUrl;
  return std::wstring();
}

bool CHttpCommand::Prepare() {
  if (m_addressList.empty() && !m_dnsUrl.empty() && !m_ipList.empty()) {
    LOG_INFO(L"CHttpCommand setip %s %s", GetUrl(), m_ipList.front());
    SetIp(L"", m_ipList.front(), UrlPort(m_dnsUrl));
  }
  return CHttpBase::Prepare();
}

ErrorPair CHttpCommand::Start() {
  if (m_running) return {};
  if (m_curlHttp) {
    m_curlHttp->set_active(false);
    m_curlHttp->CloseStreams();
    m_curlHttp = nullptr;
  }
  if (!m_engine) return {kEtSys, static_cast<int32_t>(platform::kErrorInvalidHandle)};
  m_curlHttp = m_engine->CreateTransfer(m_scheduler);
  m_curlHttp->SetOutputStream(std::make_unique<OBufferStream>());
  if (m_method == kHttpMethodPost && !m_postBody.empty()) {
    m_curlHttp->SetInputStream(
        std::make_unique<IBufferStream>(m_postBody.data(), m_postBody.size(), /*copy=*/false));
  }
  m_headerLines = m_callerHeaderLines;
  m_formFields = m_callerFormFields;
  return CHttpBase::Start();
}

void CHttpCommand::StopDnsThread() {
  if (!m_dnsThread) return;
  m_dnsThread->StopThread(kCommandDnsStopMs);
  m_dnsThread.reset();
}

void CHttpCommand::Stop() {
  StopDnsThread();
  CHttpBase::Stop();
}

void CHttpCommand::OnHttpCode(int32_t status, const ProtoValue& headers) {
  CHttpBase::OnHttpCode(status, headers);
  m_lastActivity = platform::GetTickCount();
  SetErrorCode(kEtHttp, status);
}

void CHttpCommand::PostCompletion(const std::string& body, ErrorPair result) {
  if (!m_completion) return;
  PostMainThreadTask3<void*, const std::string&, ErrorPair>(m_completion, m_userData, body, result);
}

void CHttpCommand::Done(ErrorPair result) {
  const CRefPtr<CCurlHttp> transfer = m_curlHttp;
  if (!transfer) {
    LOG_ERRO(L"m_curlHttp is Null et:%d ec:%d", result.et, result.ec);
    return;
  }
  const std::wstring ip = IpOf(transfer);
  int32_t et = result.et;
  int32_t ec = result.ec;
  if (et == kEtCurl) {
    SetErrorCode(kEtCurl, ec);
    const ErrorPair stream = transfer->OutputStreamError();
    if (stream.et != 0 || stream.ec != 0) SetErrorCode(stream.et, stream.ec);
    const ErrorPair recorded = GetError();
    et = recorded.et;
    ec = recorded.ec;
    if (et == kEtCurl && ec == kEcCurlPeerFailedVerification)
      LOG_INFO(L"ssl 验证失败:%s", GetUrl());
  }

  std::string body;
  if (auto* out = dynamic_cast<OBufferStream*>(transfer->output_stream())) body.assign(out->view());
  const std::wstring url = GetUrl();

  const bool retryable = (et == kEtCurl && ec != 0) || (et == kEtUser && ec == kEcInactive);
  const bool http_error = et == kEtHttp && ec != 0;
  const uint32_t limit = (m_addressList.size() > 1 || !m_ipList.empty())
                             ? 1u
                             : static_cast<uint32_t>(std::max<int32_t>(m_maxAttempts, 0));
  bool failover = false;
  if (m_attempts <= limit) {
    if (retryable) {
      Stop();
      LOG_ERRO(L"CHttpCommand::Done() 重试.... type:%d code:%d  url:%s ip:%s", et, ec, url, ip);
      RegisterDelayed();
      return;
    }
    failover = http_error;
  } else {
    failover = retryable || http_error;
  }

  if (m_addressList.size() > 1 && failover) {
    Stop();
    m_attempts = 0;
    m_addressList.pop_front();
    LOG_INFO(L"CHttpCommand::Done() type:%d code:%d  url:%s ip:%s 连接失败，尝试使用备用地址:%s",
             et, ec, url, ip, GetUrl());
    RegisterDelayed();
    return;
  }

  if (m_ipListMode && !m_ipList.empty()) m_ipList.pop_front();

  if (!m_dnsUrl.empty()) {
    if (!m_ipList.empty() && failover) {
      Stop();
      m_attempts = 0;
      m_addressList.clear();
      LOG_INFO(L"CHttpCommand::Done() 重试ip列表.... type:%d code:%d url:%s", et, ec, m_dnsUrl);
      m_ipListMode = true;
      RegisterDelayed();
      return;
    }
    if (!m_dnsRetried && failover) {
      m_attempts = 0;
      LOG_INFO(L"CHttpCommand::Done() 开始重试DNS解析.... type:%d code:%d url:%s ", et, ec,
               m_dnsUrl);
      m_delayed = true;
      m_delayStart = platform::GetTickCount();
      m_dnsRetried = true;
      if (!m_dnsThread) m_dnsThread = std::make_unique<CDNSThread>();
      const std::string host = platform::WideToUtf8(UrlHost(m_dnsUrl));
      if (RequestLookup(host, m_dnsThread.get(), static_cast<CHttpBase*>(this),
                        cmd_dns_result_callback)) {
        return;
      }
      // No lookup could be started (a host too short to look up, or no thread): end the
      // request as a failed resolution instead of leaving it waiting forever.
      OnDNSResult(L"", L"");
      return;
    }
  }

  Stop();
  if (et != 0)
    LOG_ERRO(L"CHttpCommand::Done() 最终失败.... type:%d code:%d  url:%s ip:%s", et, ec, url, ip);
  m_addressList.clear();
  m_ipList.clear();
  m_attempts = 0;
  m_callerHeaderLines.clear();
  m_callerFormFields.clear();
  PostCompletion(body, ErrorPair{et, ec});
}

void CHttpCommand::OnDNSResult(const std::wstring& host, const std::wstring& addresses) {
  Stop();
  const ErrorPair error = GetError();
  m_addressList.clear();
  m_ipList.clear();
  if (m_dnsUrl.empty()) {
    LOG_INFO(L"CHttpCommand::OnDNSResult() 状态不对，忽略 type:%d code:%d", error.et, error.ec);
    PostCompletion(std::string(), error);
    return;
  }
  for (std::wstring& entry : SplitList(addresses))
    if (entry.size() > kMinResolvedAddressLength) m_ipList.push_back(std::move(entry));
  if (!host.empty() && !m_ipList.empty()) {
    m_delayed = true;
    m_delayStart = platform::GetTickCount();
    LOG_INFO(L"CHttpCommand::Done() 重试DNS解析到的ip列表.... type:%d code:%d  url:%s ip_list:%s",
             error.et, error.ec, m_dnsUrl, addresses);
    m_ipListMode = true;
    Register();
    return;
  }
  LOG_INFO(L"CHttpCommand::OnDNSResult() 解析DNS失败 type:%d code:%d  url:%s", error.et, error.ec,
           m_dnsUrl);
  m_callerHeaderLines.clear();
  m_callerFormFields.clear();
  PostCompletion(std::string(), error);
}

void cmd_dns_result_callback(int32_t code, void* requester, const std::string& host,
                             const std::string& addresses) {
  const std::wstring wide_host = platform::Utf8ToWide(host);
  const std::wstring wide_list = platform::Utf8ToWide(addresses);
  if (code != 0 || addresses.empty()) {
    LOG_INFO(L"cmd_dns_result_callback 失败 code:%d, domain:%s ,id:0x%x", code, wide_host,
             LogId(requester));
  } else {
    LOG_INFO(L"cmd_dns_result_callback 解析成功 code:%d, domain:%s, ip_list:%s, id:0x%x", 0,
             wide_host, wide_list, LogId(requester));
  }
  auto* request = static_cast<CHttpBase*>(requester);
  CHttpMgr* scheduler = GeneralHttpMgr();
  auto* command = scheduler && scheduler->IsRegistered(request)
                      ? dynamic_cast<CHttpCommand*>(request)
                      : nullptr;
  if (!command) {
    LOG_ERRO(L"DNS回调失效 找不到相关任务 id:0x%x %s", LogId(requester), wide_host);
    return;
  }
  command->OnDNSResult(wide_host, wide_list);
}
