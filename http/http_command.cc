/*
 * Drives a command through its fallback order. Get and Post fill the backup URL and address lists,
 * and Submit puts the main URL first and registers with the general scheduler, which later calls
 * Start. Each Start makes a fresh transfer with an in-memory output stream and restores the
 * caller's header lines and form fields. Done merges the error, asks NextCommandStep what follows,
 * and then either re-registers after a back-off, starts one fresh resolution on the DNS thread, or
 * finishes by posting the completion to the main thread. A resolution's answer returns through
 * cmd_dns_result_callback to OnDNSResult.
 */
#include "http/http_command.h"

#include <algorithm>
#include <cstdlib>
#include <ctime>

#include "core/buffer_stream.h"
#include "http/command_fallback.h"
#include "http/curl_workshop.h"
#include "http/http_mgr.h"
#include "http/http_pair.h"
#include "logger/log.h"
#include "platform/clock.h"
#include "platform/last_error.h"
#include "platform/text.h"
#include "thread/main_thread_task.h"
#include "util/text_util.h"
#include "util/url_util.h"

namespace {

std::wstring IpOf(const CRefPtr<CCurlHttp>& transfer) {
  return platform::Utf8ToWide(transfer->primary_ip());
}

// The pointer is truncated to 32 bits and used only as an identifier in log lines.
uint32_t LogId(const void* requester) {
  return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(requester));
}

}  // namespace

// Not registered yet: the scheduler is set when the command registers.
CHttpCommand::CHttpCommand() : CHttpBase(/*scheduler=*/nullptr, GeneralHttpEngine()) {
  // A command silent for longer than this (20 s) is ended by the scheduler's CheckInactivity with
  // an inactivity error.
  mutable_options().inactivity_limit_ms = kCommandInactivityMs;
}

CHttpCommand::~CHttpCommand() {
  StopDnsThread();
  Stop();
}

bool CHttpCommand::Get(std::wstring_view url, std::wstring_view backup_urls,
                       std::wstring_view addresses, HttpCommandCallback completion,
                       void* user_data) {
  // A running request keeps its lists: refuse before touching them.
  if (running()) return false;
  if (!backup_urls.empty()) {
    std::vector<std::wstring> pieces = util::SplitSemicolon(backup_urls);
    // Any earlier backup list is replaced. Entries equal to url are removed because Submit puts
    // url at the front itself, and entries of kMaxIgnoredUrlLength characters or fewer are
    // dropped; this filter runs only when url is non-empty.
    m_addressList.assign(pieces.begin(), pieces.end());
    if (!url.empty()) {
      m_addressList.remove_if([&](const std::wstring& entry) {
        return entry == url || entry.size() <= kMaxIgnoredUrlLength;
      });
    }
  }
  if (!addresses.empty()) {
    // Seeded with the current second. Up to kMaxAddressesTaken addresses are drawn without
    // repetition and appended to m_ipList, e.g. five addresses give three in random order and two
    // give both.
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    std::vector<std::wstring> pieces = util::SplitSemicolon(addresses);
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
  if (running()) return false;
  // The body must stay unchanged while running, because Start wraps m_postBody without copying it
  // (copy=false).
  m_postBody = body;
  mutable_options().method = kHttpMethodPost;
  mutable_options().body_size = body.size();
  return Submit(url, completion, nullptr);
}

bool CHttpCommand::Submit(std::wstring_view url, HttpCommandCallback completion, void* user_data) {
  if (running()) return false;
  // A url of kMaxIgnoredUrlLength characters or fewer is not added; with no backup URLs left
  // either, the call returns false.
  if (url.size() > kMaxIgnoredUrlLength) m_addressList.emplace_front(url);
  if (m_addressList.empty()) return false;
  m_completion = completion;
  m_userData = user_data;

  // HTTPS entries first, each group in its order.
  std::stable_partition(m_addressList.begin(), m_addressList.end(),
                        [](const std::wstring& url) { return util::IsHttps(url); });

  m_dnsUrl = GetUrl();
  m_dnsRetried = false;
  m_ipListMode = false;
  // Only a host name can be resolved again; a URL without one (an IPv6 literal gives an empty
  // host here) has nothing to look up either.
  const std::wstring host = util::UrlHost(m_dnsUrl);
  if (host.empty() || util::IsNumericHost(host)) m_dnsUrl.clear();

  // A pin left from an earlier request of this object must not carry over to this one.
  mutable_options().connect_to.clear();
  m_callerHeaderLines = options().header_lines;
  m_callerFormFields = options().form_fields;
  return Register();
}

bool CHttpCommand::Register() {
  // Every registration, retries included, starts from an empty error record, so Done sees only the
  // latest attempt's errors.
  ClearError();
  CHttpMgr* scheduler = GeneralHttpMgr();
  if (!scheduler) return false;
  // The general pair is bound again on each registration, so a command built before the engine
  // existed picks it up here.
  BindTo(scheduler, GeneralHttpEngine());
  // Add starts the command at once unless a retry delay is set; with one set, CheckRelease frees
  // it after kRetryDelayMs.
  scheduler->Add(this);
  return true;
}

void CHttpCommand::RegisterDelayed() {
  // The delay is set before Add, so Add sees delayed() and leaves the start to CheckRelease.
  StartRetryDelay(platform::GetTickCount());
  Register();
}

std::wstring CHttpCommand::GetUrl() {
  // Backup URLs are used while any remain. Once they run out and addresses are left, m_dnsUrl is
  // used with the front address pinned (see Prepare); otherwise the result is empty.
  if (!m_addressList.empty()) return m_addressList.front();
  if (!m_ipList.empty()) return m_dnsUrl;
  return std::wstring();
}

bool CHttpCommand::Prepare() {
  // Pins only in the IP-list stage: no URLs left, a host name to keep and an address to try; SetIp
  // replaces any earlier pin.
  if (m_addressList.empty() && !m_dnsUrl.empty() && !m_ipList.empty()) {
    LOG_INFO(L"CHttpCommand setip %s %s", GetUrl(), m_ipList.front());
    SetIp(L"", m_ipList.front(), static_cast<uint16_t>(util::UrlPort(m_dnsUrl)));  // at most 65535
  }
  return CHttpBase::Prepare();
}

ErrorPair CHttpCommand::Start() {
  // An attempt already under way is left alone and reported as (0, 0).
  if (running()) return {};
  // Each attempt gets a fresh transfer; the previous one is released first, as SetTransfer
  // requires.
  ReleaseTransfer();
  if (!engine()) return {kEtSys, static_cast<int32_t>(platform::kErrorInvalidHandle)};
  SetTransfer(engine()->CreateTransfer(scheduler()));
  curl_http()->SetOutputStream(std::make_unique<OBufferStream>());
  // A POST with an empty body sends body_size 0 with no input stream.
  if (options().method == kHttpMethodPost && !m_postBody.empty()) {
    curl_http()->SetInputStream(
        std::make_unique<IBufferStream>(m_postBody.data(), m_postBody.size(), /*copy=*/false));
  }
  // Restored from the caller's snapshot because the previous Stop emptied the options' copies.
  mutable_options().header_lines = m_callerHeaderLines;
  mutable_options().form_fields = m_callerFormFields;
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
  Touch();
  SetErrorCode(kEtHttp, status);
}

void CHttpCommand::PostCompletion(const std::string& body, ErrorPair result) {
  if (!m_completion) return;
  PostMainThreadTask3<void*, const std::string&, ErrorPair>(m_completion, m_userData, body, result);
}

void CHttpCommand::Done(ErrorPair result) {
  // This local reference keeps the transfer alive while the steps below call Stop, which releases
  // m_curlHttp.
  const CRefPtr<CCurlHttp> transfer = curl_http();
  if (!transfer) {
    LOG_ERRO(L"m_curlHttp is Null et:%d ec:%d", result.et, result.ec);
    return;
  }
  const std::wstring ip = IpOf(transfer);
  int32_t et = result.et;
  int32_t ec = result.ec;
  // Only a curl-type outcome is merged with the recorded HTTP status and the stream error, then
  // re-read by GetError's precedence. For example, curl 0 after a 404 header becomes (http, 404),
  // while curl 0 after a 200 becomes (0, 0). Inactivity and start failures pass through unchanged.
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
  // The body is whatever the in-memory stream collected, failed attempts included; it is empty
  // when the output stream is of another type.
  if (auto* out = dynamic_cast<OBufferStream*>(transfer->output_stream())) body.assign(out->view());
  const std::wstring url = GetUrl();

  const CommandFallbackState state{.attempts = attempts(),
                                   .max_attempts = options().max_attempts,
                                   .urls = m_addressList.size(),
                                   .ips = m_ipList.size(),
                                   .ip_list_mode = m_ipListMode,
                                   .can_resolve = !m_dnsUrl.empty(),
                                   .resolved_again = m_dnsRetried};
  // NextCommandStep makes the decision; this method only applies the step it returns.
  const CommandFallback next = NextCommandStep(state, ErrorPair{et, ec});
  // The address just tried is popped before the step runs, so the next IP-list attempt pins the
  // one after it.
  if (next.drop_tried_ip) m_ipList.pop_front();
  switch (next.step) {
    // The attempt count is kept, and the Start that follows raises it.
    case CommandStep::kRetrySameAddress:
      Stop();
      LOG_ERRO(L"CHttpCommand::Done() 重试.... type:%d code:%d  url:%s ip:%s", et, ec, url, ip);
      RegisterDelayed();
      return;
    case CommandStep::kNextBackupUrl:
      Stop();
      set_attempts(0);
      // After this pop, GetUrl in the log below already names the next backup URL.
      m_addressList.pop_front();
      LOG_INFO(L"CHttpCommand::Done() type:%d code:%d  url:%s ip:%s 连接失败，尝试使用备用地址:%s",
               et, ec, url, ip, GetUrl());
      RegisterDelayed();
      return;
    case CommandStep::kNextIp:
      Stop();
      set_attempts(0);
      // With no URLs left, GetUrl and Prepare switch to m_dnsUrl with the front address pinned.
      m_addressList.clear();
      LOG_INFO(L"CHttpCommand::Done() 重试ip列表.... type:%d code:%d url:%s", et, ec, m_dnsUrl);
      m_ipListMode = true;
      RegisterDelayed();
      return;
    case CommandStep::kResolveAgain: ResolveAgain(ErrorPair{et, ec}); return;
    case CommandStep::kFinish: Finish(body, ErrorPair{et, ec}, url, ip); return;
  }
}

void CHttpCommand::ResolveAgain(ErrorPair result) {
  set_attempts(0);
  LOG_INFO(L"CHttpCommand::Done() 开始重试DNS解析.... type:%d code:%d url:%s ", result.et,
           result.ec, m_dnsUrl);
  // Not stopped: the command stays registered (and counted as running) until the answer.
  StartRetryDelay(platform::GetTickCount());
  // Recorded so that the next state given to NextCommandStep reports resolved_again.
  m_dnsRetried = true;
  // Created on first use and reused; StopDnsThread destroys it.
  if (!m_dnsThread) m_dnsThread = std::make_unique<CDNSThread>();
  const std::string host = platform::WideToUtf8(util::UrlHost(m_dnsUrl));
  // The pointer becomes void* as a CHttpBase*, since cmd_dns_result_callback casts it back to that
  // type before its dynamic_cast.
  if (RequestLookup(host, m_dnsThread.get(), static_cast<CHttpBase*>(this),
                    cmd_dns_result_callback)) {
    return;
  }
  // No lookup could be started (a host too short to look up, or no thread): end the request as
  // a failed resolution instead of leaving it waiting forever.
  OnDNSResult(L"", L"");
}

void CHttpCommand::Finish(const std::string& body, ErrorPair result, const std::wstring& url,
                          const std::wstring& ip) {
  Stop();
  if (result.et != 0) {
    LOG_ERRO(L"CHttpCommand::Done() 最终失败.... type:%d code:%d  url:%s ip:%s", result.et,
             result.ec, url, ip);
  }
  // The lists and the caller's snapshots are dropped so the next Get or Post starts clean. The
  // completion is posted rather than called, so it runs from the main-thread task queue.
  m_addressList.clear();
  m_ipList.clear();
  set_attempts(0);
  m_callerHeaderLines.clear();
  m_callerFormFields.clear();
  PostCompletion(body, result);
}

void CHttpCommand::OnDNSResult(const std::wstring& host, const std::wstring& addresses) {
  // Stop unregisters the command and stops the DNS thread. GetError still holds the failure that
  // led to the resolution, and the caller gets that failure if nothing new is tried.
  Stop();
  const ErrorPair error = GetError();
  m_addressList.clear();
  m_ipList.clear();
  // Without a host there is nothing to retry, so the stored error is posted as it stands.
  if (m_dnsUrl.empty()) {
    LOG_INFO(L"CHttpCommand::OnDNSResult() 状态不对，忽略 type:%d code:%d", error.et, error.ec);
    PostCompletion(std::string(), error);
    return;
  }
  for (std::wstring& entry : util::SplitSemicolon(addresses))
    if (entry.size() > kMinResolvedAddressLength) m_ipList.push_back(std::move(entry));
  // An empty host is ResolveAgain's no-lookup path and goes straight to failure. Otherwise the
  // URLs cleared above make GetUrl return m_dnsUrl, and the IP list is retried after a back-off.
  if (!host.empty() && !m_ipList.empty()) {
    StartRetryDelay(platform::GetTickCount());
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
  // The code only chooses the log line. OnDNSResult decides from host and addresses alone, so a
  // non-zero code that comes with addresses still gets them retried.
  if (code != 0 || addresses.empty()) {
    LOG_INFO(L"cmd_dns_result_callback 失败 code:%d, domain:%s ,id:0x%x", code, wide_host,
             LogId(requester));
  } else {
    LOG_INFO(L"cmd_dns_result_callback 解析成功 code:%d, domain:%s, ip_list:%s, id:0x%x", 0,
             wide_host, wide_list, LogId(requester));
  }
  auto* request = static_cast<CHttpBase*>(requester);
  CHttpMgr* scheduler = GeneralHttpMgr();
  // The pointer is used only if the general scheduler still lists it. A stopped or destroyed
  // command has left that list through Stop, so its answer is dropped, and dynamic_cast turns away
  // a registered request that is not a command.
  auto* command = scheduler && scheduler->IsRegistered(request)
                      ? dynamic_cast<CHttpCommand*>(request)
                      : nullptr;
  if (!command) {
    LOG_ERRO(L"DNS回调失效 找不到相关任务 id:0x%x %s", LogId(requester), wide_host);
    return;
  }
  command->OnDNSResult(wide_host, wide_list);
}
