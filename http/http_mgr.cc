/*
 * Runs registered requests under a cap on how many run at once. Add numbers a request and appends
 * it. Schedule walks the priority 1 requests before the priority 0 ones and starts candidates
 * until running_ reaches max_running_, marking each one it starts as scheduled; Remove frees that
 * slot and schedules again. Engine callbacks find the request that owns a transfer and forward to
 * it, while a timer drives CheckInactivity and CheckRelease, which end silent attempts and release
 * elapsed retry delays.
 */
#include "http/http_mgr.h"

#include <algorithm>

#include "http/curl_base.h"
#include "http/http_base.h"
#include "logger/log.h"
#include "platform/clock.h"
#include "thread/main_thread_check.h"

namespace {

// Numbers registrations across every scheduler of the process.
uint32_t g_sequence = 0;

// The application timer runs the inactivity checks on every second tick.
constexpr uint32_t kInactivityTickPeriod = 2;

}  // namespace

CHttpMgr::CHttpMgr(int32_t max_running) : max_running_(max_running) {}

CHttpMgr::~CHttpMgr() = default;

// Tick in the high 32 bits, sequence in the low ones, e.g. tick 0x10 with sequence 5 gives
// 0x0000001000000005.
uint64_t CHttpMgr::RegistrationPair(const CHttpBase& request) {
  return (static_cast<uint64_t>(request.entry_.register_tick) << 32) | request.entry_.sequence;
}

uint64_t CHttpMgr::Add(CHttpBase* request) {
  MD_DCHECK_MAIN_THREAD();
  if (IsRegistered(request)) {
    LOG_INFO(L"http请求重复添加 url:%s", request->GetUrl());
    // A duplicate Add keeps the existing numbers and does not schedule.
    return RegistrationPair(*request);
  }
  request->entry_.sequence = ++g_sequence;
  request->entry_.register_tick = platform::GetTickCount();
  request->scheduler_ = this;
  requests_.push_back(request);
  const uint64_t pair = RegistrationPair(*request);
  if (!request->delayed()) Schedule();
  return pair;
}

bool CHttpMgr::Remove(CHttpBase* request) {
  MD_DCHECK_MAIN_THREAD();
  // Only a scheduled request holds a slot, so only its removal lowers running_ and lets another
  // start. An unlisted request leaves the list unchanged, and Remove still returns true.
  const bool was_scheduled = request->entry_.scheduled;
  requests_.erase(std::remove(requests_.begin(), requests_.end(), request), requests_.end());
  request->entry_.scheduled = false;
  if (was_scheduled) {
    --running_;
    Schedule();
  }
  return true;
}

bool CHttpMgr::IsRegistered(const CHttpBase* request) const {
  return std::find(requests_.begin(), requests_.end(), request) != requests_.end();
}

CHttpBase* CHttpMgr::FindByTransfer(const CCurlBase* transfer) const {
  for (CHttpBase* request : requests_)
    if (request->curl_http().get() == transfer) return request;
  return nullptr;
}

void CHttpMgr::Schedule() {
  MD_DCHECK_MAIN_THREAD();
  const int32_t total = static_cast<int32_t>(requests_.size());
  // The counter is recounted from the scheduled flags when it has drifted above the cap or above
  // the number of requests, e.g. running_ 5 with 3 requests.
  if (running_ > max_running_ || running_ > total) {
    LOG_INFO(
        L"CHttpMgr::Schedule() 正在运行的任务数计算出错，重新计算中 running:%d max:%d total:%d",
        running_, max_running_, total);
    running_ = static_cast<int32_t>(std::count_if(
        requests_.begin(), requests_.end(), [](const CHttpBase* r) { return r->scheduled(); }));
  }
  LOG_INFO(L"CHttpMgr::Schedule() 调度任务 running:%d max:%d total:%d", running_, max_running_,
           total);
  if (running_ >= max_running_) {
    LOG_INFO(L"CHttpMgr::Schedule() 任务数超标 running:%d max:%d total:%d", running_, max_running_,
             total);
    return;
  }
  // Priority 0 is walked only when the priority 1 walk ended without filling every slot.
  if (!ScheduleWalk(1)) return;
  ScheduleWalk(0);
}

bool CHttpMgr::ScheduleWalk(int32_t priority) {
  size_t index = 0;
  while (index < requests_.size()) {
    CHttpBase* request = requests_[index];
    const bool candidate = request->options().priority == priority && !request->scheduled() &&
                           !request->running() && !request->delayed();
    if (!candidate) {
      ++index;
      continue;
    }
    const ErrorPair started = request->Start();
    bool failed = false;
    if (started.ec == 0) {
      request->entry_.scheduled = true;
      ++running_;
    } else if (started.ec == kEcBlockComplete) {
      failed = true;
      request->Done(ErrorPair{});
    } else {
      failed = true;
      request->Done(started);
    }
    // The cap is checked after every start, successful or not.
    if (running_ >= max_running_) return false;
    if (failed) {
      // Done may have unregistered or re-registered requests: walk again from the front.
      LOG_INFO(L"CHttpMgr::Schedule 有调度任务开始失败，重新调度");
      index = 0;
      continue;
    }
    ++index;
  }
  return true;
}

void CHttpMgr::CheckInactivity() {
  MD_DCHECK_MAIN_THREAD();
  // Done can add or remove requests, so the walk runs over a copy and checks each entry again.
  const std::vector<CHttpBase*> snapshot = requests_;
  for (CHttpBase* request : snapshot) {
    // An earlier Done in this pass may have unregistered (or destroyed) this request.
    if (!IsRegistered(request)) continue;
    const uint32_t limit = request->options().inactivity_limit_ms;
    // A limit of 0 turns the watch off, and a last-activity tick of 0 means the request is not
    // being watched.
    if (limit == 0 || request->last_activity() == 0) continue;
    // Unsigned subtraction wraps: last 0xFFFFF000 and now 0x3E20 give 20000, which is not above a
    // 20000 limit.
    const uint32_t silent = platform::GetTickCount() - request->last_activity();
    if (silent <= limit) continue;
    request->last_activity_ = 0;  // reported once; watched again from its next sign of life
    request->Done(ErrorPair{kEtUser, kEcInactive});
  }
}

void CHttpMgr::CheckRelease() {
  MD_DCHECK_MAIN_THREAD();
  bool released = false;
  for (CHttpBase* request : requests_) {
    if (!request->delayed() || !request->IsRetryDelayElapsed()) continue;
    // Only the delayed flag is cleared; the request stays registered, and Schedule then sees it as
    // a candidate.
    request->CancelRetryDelay();
    released = true;
  }
  if (released) Schedule();
}

void CHttpMgr::ForgetAll() {
  MD_DCHECK_MAIN_THREAD();
  for (CHttpBase* request : requests_) {
    // Requests are detached without Stop or Done; their pair becomes null, so their later Stop
    // calls do not reach this scheduler.
    request->BindTo(nullptr, nullptr);
  }
  requests_.clear();
  running_ = 0;
}

void CHttpMgr::OnTransferDone(CCurlBase* transfer, int32_t curl_code) {
  // A transfer that no registered request owns, such as one of a removed request, is ignored here
  // and in the callbacks below.
  if (CHttpBase* request = FindByTransfer(transfer)) request->Done(ErrorPair{kEtCurl, curl_code});
}

void CHttpMgr::OnBytesReceived(CCurlBase* transfer, uint32_t bytes) {
  if (CHttpBase* request = FindByTransfer(transfer)) request->OnDataReceived(bytes);
}

void CHttpMgr::OnBytesSent(CCurlBase* transfer, uint32_t bytes) {
  // Sent bytes are reported through the same OnDataReceived as received bytes.
  if (CHttpBase* request = FindByTransfer(transfer)) request->OnDataReceived(bytes);
}

void CHttpMgr::OnHeaders(CCurlBase* transfer, int32_t http_status, const ProtoValue& headers) {
  if (CHttpBase* request = FindByTransfer(transfer)) request->OnHttpCode(http_status, headers);
}

void CHttpMgr::OnTransferRemoved(CCurlBase* transfer, int32_t value) {
  if (CHttpBase* request = FindByTransfer(transfer)) request->OnTransferRemoved();
}

void CHttpMgr::OnTransferAdded(CCurlBase* transfer, int32_t value) {
  // A transfer entering the engine starts its request's silence watch.
  if (CHttpBase* request = FindByTransfer(transfer)) request->Touch();
}

void HttpSchedulersOnTimer(uint32_t tick, CHttpMgr* download_mgr, CHttpMgr* general_mgr) {
  // Inactivity is checked on even ticks and delay release on every tick.
  if (tick % kInactivityTickPeriod == 0) {
    if (download_mgr) download_mgr->CheckInactivity();
    if (general_mgr) general_mgr->CheckInactivity();
  }
  if (download_mgr) download_mgr->CheckRelease();
  if (general_mgr) general_mgr->CheckRelease();
}
