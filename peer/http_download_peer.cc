/*
 * Runs one HTTP source through a whole run of blocks with a single range request. The task's
 * Start(block, run_end) attaches the first block and hands the peer to the scheduler, which calls
 * back Start() to open the data file at the resume offset, cap writes at the run end and ask for
 * that range. OnHttpCode checks redirects, range support and Content-Length. OnDataReceived
 * credits arrived bytes to the blocks in turn and raises kBlockDone for each finished middle
 * block. Done either resubmits a retryable failure or reports kRunDone. alive_ is checked after
 * sink calls, because the sink may destroy the peer.
 */
#include "peer/http_download_peer.h"

#include <algorithm>
#include <cwctype>
#include <memory>

#include "http/curl_workshop.h"
#include "http/http_headers.h"
#include "http/http_mgr.h"
#include "logger/log.h"
#include "peer/download_file_io.h"
#include "peer/peer_constants.h"
#include "platform/clock.h"
#include "platform/text.h"
#include "thread/main_thread_task.h"
#include "util/url_util.h"

namespace {

constexpr wchar_t kLocationHeader[] = L"Location";

// The Content-Length of a header object, 0 when absent or not a number. Header names are
// matched exactly first, then without regard to case.
int64_t ContentLengthOf(const ProtoValue& headers) {
  const ProtoValue::Object* object = headers.asObject();
  if (object == nullptr) return 0;
  const ProtoValue* value = nullptr;
  auto exact = object->find(L"Content-Length");
  if (exact != object->end()) {
    value = &exact->second;
  } else {
    // The loop does not stop at a match, so when several names match without regard to case, the
    // last one wins.
    for (const auto& [name, v] : *object) {
      if (platform::EqualsIgnoreCase(name, L"Content-Length")) value = &v;
    }
  }
  if (value == nullptr) return 0;
  // An integer value is returned as it is; the caller treats anything at or below zero as absent.
  if (value->kind() == ProtoValue::kInteger) return value->integer();
  if (value->kind() != ProtoValue::kString) return 0;
  int64_t n = 0;
  for (wchar_t c : value->string()) {
    // Parsing stops at the first non-digit, so "123abc" gives 123, and a value that starts with a
    // space gives 0.
    if (c < L'0' || c > L'9') break;
    // Returns 0 instead of letting n * 10 + 9 overflow int64.
    if (n > (INT64_MAX - 9) / 10) return 0;
    n = n * 10 + (c - L'0');
  }
  return n;
}

}  // namespace

CHttpDownloadPeer::CHttpDownloadPeer(PeerTransport transport, IPeerEventSink* sink,
                                     std::wstring url, std::wstring data_path,
                                     bool fail_on_redirect)
    : CDownloadPeer(std::move(data_path), sink),
      CHttpBase(transport.scheduler, transport.engine),
      transport_(transport),
      fail_on_redirect_(fail_on_redirect) {
  mutable_options().url = std::move(url);
  // Gives the scheduler a 16000 ms silence limit for this peer's transfers.
  mutable_options().inactivity_limit_ms = download::kPeerInactivityMs;
}

CHttpDownloadPeer::~CHttpDownloadPeer() {
  // The block is forgotten before the request stops, as Stop does, so the stop runs with no block
  // attached.
  block_ = nullptr;
  StopRequest();
}

std::wstring CHttpDownloadPeer::GetHost() const { return util::UrlHost(options().url); }

std::wstring CHttpDownloadPeer::GetSourceName() const {
  // The learned address names the source only while it is a plain, never-redirected, non-CDN
  // source; otherwise the URL's host is used.
  if (!cdn_ && !redirected() && !server_ip_.empty()) return server_ip_;
  return GetHost();
}

void CHttpDownloadPeer::SetIp(std::wstring_view host, std::wstring_view ip, uint16_t port) {
  // Recorded before connecting, so GetServerIp and GetSourceName show the pinned address at once,
  // and OnHttpCode does not report it again.
  server_ip_ = ip;
  CHttpBase::SetIp(host, ip, port);
}

bool CHttpDownloadPeer::Start(DownloadBlock* block, int64_t run_end) {
  // Set only while unset, even when the start below is refused.
  if (first_start_tick_ == 0) first_start_tick_ = platform::GetTickCount();
  if (running()) return false;
  block_ = block;
  // A run end below the block's end is raised to it, so the whole block is always requested: block
  // 0..999 with run_end 500 gives run_end_ 999.
  run_end_ = std::max(run_end, block->end);
  content_length_ = 0;
  busy_ = true;
  // True means only that the request was queued; its outcome arrives later through Done.
  return Submit();
}

void CHttpDownloadPeer::ContinueRun(DownloadBlock* next) {
  block_ = next;
  // OnDataReceived compares this counter before and after kBlockDone to learn whether the sink
  // attached a next block.
  ++block_serial_;
  // Attempts count per block: the next block starts with the attempt that is running.
  if (attempts() > 1) set_attempts(1);
}

bool CHttpDownloadPeer::CutRun(int64_t last) {
  // A cut is refused with no block, when last falls inside the current block, or when it would not
  // shorten the run. Block 0..999 with run_end_ 4999: 1999 is accepted, while 500 and 4999 are
  // refused.
  if (block_ == nullptr || last < block_->end || last >= run_end_) return false;
  if (running() && curl_http()) {
    auto* file = dynamic_cast<CKXDownloadFileIO*>(curl_http()->output_stream());
    // A running transfer's file must accept the lower write limit first; it refuses when it has
    // already written past last, and then run_end_ stays unchanged.
    if (file != nullptr && !file->LowerLimitTo(last)) return false;
  }
  run_end_ = last;
  return true;
}

void CHttpDownloadPeer::Stop() {
  block_ = nullptr;
  StopRequest();
}

void CHttpDownloadPeer::StopRequest() {
  // Forgets the announced length, so a later attempt starts without the old answer's value.
  content_length_ = 0;
  CHttpBase::Stop();
}

bool CHttpDownloadPeer::Submit() {
  CHttpMgr* scheduler = transport_.scheduler;
  if (scheduler == nullptr) return false;
  // Rebinds to the transport on every submit, because the first start and each retry both pass
  // through here.
  BindTo(scheduler, transport_.engine);
  // Done may run inside scheduler->Add (start failure, block already complete); the flag makes
  // Done post its report instead of calling the sink inside the task's Start.
  submitting_ = true;
  scheduler->Add(this);
  submitting_ = false;
  return true;
}

// The scheduler's entry point for each attempt; a missing block or engine is refused before any
// transfer is made.
ErrorPair CHttpDownloadPeer::Start() {
  if (running()) return {};
  if (block_ == nullptr) {
    LOG_INFO(L"CHttpDownloadFile::Start() url:%s BLOCK==NULL", options().url);
    return {kEtUser, kEcAlreadyRunning};
  }
  if (engine() == nullptr) return {kEtUser, kEcAlreadyRunning};
  SetTransfer(engine()->CreateTransfer(scheduler()));
  curl_http()->set_progress(true);

  // Resumes after the bytes already written: block start 1000 with done 300 gives offset 1300.
  const int64_t offset = block_->start + block_->done;
  auto file = std::make_unique<CKXDownloadFileIO>();
  // When the data file cannot be opened, its stream error becomes the attempt's result.
  if (!file->open(data_path_, offset)) {
    const ErrorPair error = file->GetStreamError();
    file->Reset();
    return error;
  }
  // The write limit keeps the transfer inside the run: run_end_ 4999 and offset 1300 allow 3700
  // bytes, and a negative remainder allows none.
  const int64_t left = run_end_ - offset + 1;
  file->set_write_limit(left > 0 ? static_cast<uint64_t>(left) : 0);
  curl_http()->SetOutputStream(std::move(file));
  LOG_INFO(L"CHttpDownloadFile::Start() url:%s", options().url);

  const uint32_t length = static_cast<uint32_t>(block_->end - block_->start + 1);
  // A block that is already full (or over-full) gets no request and ends with kEcBlockComplete.
  if (length != 0 && block_->done > length) {
    LOG_ERRO(L"%s已经完成大小(%lld)超过预期(%lld)大小  ", options().url,
             static_cast<int64_t>(block_->done), static_cast<int64_t>(length));
    return {kEtUser, kEcBlockComplete};
  }
  if (length != 0 && block_->done == length) {
    LOG_INFO(L"文件大小等于预计大小，下载已完成 %s pos:%d", options().url, length);
    return {kEtUser, kEcBlockComplete};
  }
  // Marks the request as a range request; OnHttpCode relies on this flag to notice a server that
  // ignores the range.
  curl_http()->set_resume(offset > 0 || run_end_ > 0);
  mutable_options().range_start = static_cast<uint64_t>(offset);
  // Inclusive range from the resume offset to the end of the run.
  mutable_options().range_end = static_cast<uint64_t>(run_end_);
  return CHttpBase::Start();
}

void CHttpDownloadPeer::OnHttpCode(int32_t status, const ProtoValue& headers) {
  // Reports the connected address once, the first time it is known; an address pinned through
  // SetIp suppresses this event.
  if (curl_http() && server_ip_.empty()) {
    const std::string ip = curl_http()->primary_ip();
    if (!ip.empty()) {
      server_ip_ = platform::Utf8ToWide(ip);
      sink_->OnPeerEvent({.kind = PeerEvent::Kind::kServerIp, .peer = this});
    }
  }

  // A 3xx answer only records the new location and then returns; the status check and length check
  // below apply to the final answer.
  if (status >= 300 && status <= 399) {
    // libcurl follows the redirect itself; later blocks and retries go to the URL it reached,
    // so a relative Location is resolved against the URL that answered.
    const std::wstring location =
        util::ResolveUrlReference(options().url, HeaderText(headers, kLocationHeader));
    LOG_INFO(L"重定向中...  url:%s", options().url);
    PeerEvent redirect{.kind = PeerEvent::Kind::kRedirect, .peer = this};
    redirect.log_name = GetSourceName();
    redirect.location = location;
    // Kept so that Done can switch the URL to the new location when it retries a refused redirect.
    pending_location_ = location;
    // Drops the pinned address and the learned IP, so the new location is reached through its own
    // name.
    mutable_options().connect_to.clear();
    server_ip_.clear();
    set_redirected();
    sink_->OnPeerEvent(redirect);
    if (fail_on_redirect_) {
      // Cleared so that the refusal happens only once; the retry that Done schedules then follows
      // redirects.
      fail_on_redirect_ = false;
      Done({kEtUser, kEcRedirectRefused});
      return;
    }
    // Without a refusal, the URL moves to the new location at once, so later blocks and retries go
    // there.
    if (!pending_location_.empty()) mutable_options().url = pending_location_;
    pending_location_.clear();
    return;
  }

  // Any answer counts as activity for the inactivity limit.
  TouchAt(platform::GetTickCount());
  SetErrorCode(kEtHttp, status);
  // A 200 to a range request means the body would start at byte 0. This cannot be written at the
  // offset, so the run ends with kEcRangeIgnored, which Done does not retry.
  if (status == 200 && curl_http() && curl_http()->resume()) {
    LOG_INFO(L"不支持断点续传 url:%s", options().url);
    Done({kEtHttp, kEcRangeIgnored});
    return;
  }
  const int64_t length = ContentLengthOf(headers);
  // Without a usable Content-Length, or with no block, the length check is skipped.
  if (length <= 0 || block_ == nullptr) return;
  content_length_ = length;
  // The answer covers what this attempt asked for: the rest of the run.
  const int64_t expected =
      static_cast<int64_t>(options().range_end) - static_cast<int64_t>(options().range_start) + 1;
  // Range 1300..4999 expects 3700 bytes; any other announced length ends the attempt with
  // kEcLengthMismatch.
  if (expected > 0 && expected != content_length_) {
    LOG_ERRO(L"长度不一致 预期值:%d 实际值:%lld url:%s ip:%s", static_cast<int32_t>(expected),
             content_length_, options().url, server_ip_);
    Done({kEtUser, kEcLengthMismatch});
  }
}

void CHttpDownloadPeer::OnDataReceived(uint64_t bytes) {
  TouchAt(platform::GetTickCount());
  // Every received byte counts toward speed, including bytes past the current block.
  speed_meter_.Add(static_cast<uint32_t>(bytes));
  // The bytes are in the file in order; those beyond the current block belong to the next
  // blocks of the run (the write limit keeps them inside it).
  uint64_t left = bytes;
  while (block_ != nullptr) {
    // Room left in the current block: a 1000-byte block with 800 done has room 200. Of 500
    // arriving bytes, 200 complete it and 300 carry over to the next block.
    const uint64_t room = static_cast<uint64_t>(block_->Length()) - block_->done;
    const uint64_t take = left < room ? left : room;
    block_->done += static_cast<uint32_t>(take);
    left -= take;
    // The bytes ran out before the block filled, so the block stays current.
    if (take < room) return;
    // The run's last block is full. When the request asked for more than the run, because the run
    // was cut, the transfer ends here.
    if (block_->end >= run_end_) {
      if (running() && static_cast<int64_t>(options().range_end) > run_end_) EndCutRun();
      return;  // otherwise the end of the transfer reports the run
    }
    // A block in the middle of the run is complete: the task takes it off its gaps and
    // attaches the next block of the run before the call returns.
    std::weak_ptr<bool> alive = alive_;
    const uint64_t serial = block_serial_;
    sink_->OnPeerEvent({.kind = PeerEvent::Kind::kBlockDone, .peer = this, .block = block_});
    // The sink destroyed this peer, so no member may be touched.
    if (alive.expired()) return;
    // An unchanged serial means no next block was attached, so the run is cut to the block that
    // just finished.
    if (block_serial_ == serial) {
      // The task gave no next block: this run ends with the block that is complete.
      if (block_ != nullptr) run_end_ = block_->end;
      EndCutRun();
      return;
    }
    // Otherwise the loop credits the remaining bytes to the newly attached block.
    if (left == 0) return;
  }
}

void CHttpDownloadPeer::EndCutRun() {
  LOG_INFO(L"CHttpDownloadFile::Done() run ends at %lld url:%s ip:%s", run_end_, options().url,
           server_ip_);
  // Stops the transfer, clears its error and attempt count, frees the peer and reports the run as
  // a success.
  StopRequest();
  ClearError();
  set_attempts(0);
  busy_ = false;
  ReportRunDone({});
}

void CHttpDownloadPeer::Done(ErrorPair result) {
  LOG_INFO(L"CHttpDownloadFile::Done() begin type:%d code:%d  url:%s ip:%s", result.et, result.ec,
           options().url, server_ip_);
  // Takes the local file error before the request is stopped.
  const ErrorPair local = LocalFileError(result);
  StopRequest();
  // A curl result passes through the base's error record and is read back in that form.
  if (result.et == kEtCurl) {
    SetErrorCode(kEtCurl, result.ec);
    result = GetError();
  }
  ClearError();
  // A refusal by the local file replaces the transfer's own result.
  if (!local.ok()) result = local;
  // A clean result that leaves the block short becomes a partial-block curl error, which is
  // retried below.
  result = CheckBlockFilled(result);

  // Only nonzero curl errors, inactivity and refused redirects are retried. HTTP statuses, ignored
  // ranges, length mismatches, local file errors and complete blocks end the run at once.
  const bool retryable =
      (result.et == kEtCurl && result.ec != 0) ||
      (result.et == kEtUser && (result.ec == kEcInactive || result.ec == kEcRedirectRefused));
  // Stops after kMaxAttemptsPerBlock (3) attempts; kRetry carries the attempt count so far.
  if (retryable && attempts() < download::kMaxAttemptsPerBlock) {
    LOG_INFO(L"CHttpDownloadFile::Done() 重试.... type:%d code:%d  url:%s ip:%s", result.et,
             result.ec, options().url, server_ip_);
    sink_->OnPeerEvent(
        {.kind = PeerEvent::Kind::kRetry, .peer = this, .result = result, .attempts = attempts()});
    // A refused redirect is retried at the new location. OnHttpCode already removed the pinned
    // address.
    if (result == ErrorPair{kEtUser, kEcRedirectRefused}) {
      if (!pending_location_.empty()) mutable_options().url = pending_location_;
      pending_location_.clear();
    }
    StartRetryDelay(platform::GetTickCount());
    // When there is no scheduler, the retry delay is cancelled and the failure is reported below.
    if (Submit()) return;
    CancelRetryDelay();
  }

  if (result.et != 0) {
    LOG_INFO(L"CHttpDownloadFile::Done() type:%d code:%d  url:%s ip:%s", result.et, result.ec,
             options().url, server_ip_);
  }
  set_attempts(0);
  // Inside scheduler->Add the report is posted, and busy_ stays set until it runs. The weak
  // pointer skips the report when the peer was destroyed in the meantime.
  if (submitting_) {
    std::weak_ptr<bool> alive = alive_;
    PostToMainThread([this, alive, result] {
      if (alive.expired()) return;
      busy_ = false;
      ReportRunDone(result);
    });
    return;
  }
  busy_ = false;
  ReportRunDone(result);
}

void CHttpDownloadPeer::ReportRunDone(ErrorPair result) {
  // Passes the current block, which may be null, with the result.
  sink_->OnPeerEvent(
      {.kind = PeerEvent::Kind::kRunDone, .peer = this, .block = block_, .result = result});
  // The task may have destroyed this peer inside the call.
}

ErrorPair CHttpDownloadPeer::LocalFileError(ErrorPair result) const {
  // Only a transfer ended by curl can carry a local file error.
  if (result.et != kEtCurl || !curl_http()) return {};
  const ErrorPair stream = curl_http()->OutputStreamError();
  // Only system errors count as the machine's; any other stream error is ignored.
  return stream.et == kEtSys ? stream : ErrorPair{};
}

ErrorPair CHttpDownloadPeer::CheckBlockFilled(ErrorPair result) const {
  if (!result.ok() || block_ == nullptr) return result;
  // Block 0..999 with 600 bytes done and a clean result gives {kEtCurl, kEcPartialBlock}.
  const int64_t length = block_->end - block_->start + 1;
  const int64_t arrived = static_cast<int64_t>(block_->done);
  if (arrived >= length) return result;
  // The answer ended cleanly but early: a body without Content-Length cut off by a closed
  // connection looks like a finished transfer to libcurl. Same outcome as a body cut off
  // before its announced length.
  LOG_ERRO(L"CHttpDownloadFile::Done() 数据不完整 %lld/%lld url:%s ip:%s", arrived, length,
           options().url, server_ip_);
  return {kEtCurl, download::kEcPartialBlock};
}
