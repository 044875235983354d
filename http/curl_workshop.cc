/*
 * The engine thread's loop in Run applies queued additions and removals, drives libcurl, collects
 * finished transfers and hands over held byte counts, then sleeps in curl_multi_poll. Other
 * threads touch only the pending lists, under lock_, and wake the poll with curl_multi_wakeup.
 * Every listener event is posted as a main-thread task that holds a reference to its transfer, and
 * is dropped there if the listener is gone. Init must come before StartThread and AddTransfer, and
 * StopThread before UnInit; the destructor keeps the second order by doing both.
 */
#include "http/curl_workshop.h"

#include <algorithm>

#include "http/curl_listener.h"
#include "logger/log.h"
#include "thread/main_thread_task.h"

namespace {

// Longest wait of an idle engine; adds, removals and stop wake it at once.
constexpr int kIdleWaitMs = 10000;
// How long the engine waits at most while a transfer holds back a byte count.
constexpr int kHeldProgressWaitMs = 10;

// Removes only the first reference. AddTransfer uses it so a new add cancels one removal still
// queued for the same transfer.
template <class List>
void EraseFirst(List& list, const CCurlBase* transfer) {
  auto it = std::find_if(list.begin(), list.end(),
                         [transfer](const CRefPtr<CCurlBase>& p) { return p.get() == transfer; });
  if (it != list.end()) list.erase(it);
}

// Removes every reference to transfer, since it may be queued more than once; the rest keep their
// relative order.
template <class List>
void EraseAll(List& list, const CCurlBase* transfer) {
  list.erase(
      std::remove_if(list.begin(), list.end(),
                     [transfer](const CRefPtr<CCurlBase>& p) { return p.get() == transfer; }),
      list.end());
}

// The main-thread halves of the events. Each task holds a reference to the transfer, so it
// lives until its event was handled; events of a listener that is gone are dropped.
CurlListener* LiveListener(const CRefPtr<CCurlBase>& transfer) {
  CurlListener* listener = transfer->listener();
  return CurlListener::IsAlive(listener) ? listener : nullptr;
}

// Each runner takes the transfer by value, so the task's reference keeps it alive while the
// listener handles the event.
void RunDone(CRefPtr<CCurlBase> transfer, int32_t code) {
  if (CurlListener* l = LiveListener(transfer)) l->OnTransferDone(transfer.get(), code);
}
void RunBytesReceived(CRefPtr<CCurlBase> transfer, uint32_t bytes) {
  if (CurlListener* l = LiveListener(transfer)) l->OnBytesReceived(transfer.get(), bytes);
}
void RunBytesSent(CRefPtr<CCurlBase> transfer, uint32_t bytes) {
  if (CurlListener* l = LiveListener(transfer)) l->OnBytesSent(transfer.get(), bytes);
}
void RunHeaders(CRefPtr<CCurlBase> transfer, int32_t status, ProtoValue headers) {
  if (CurlListener* l = LiveListener(transfer)) l->OnHeaders(transfer.get(), status, headers);
}
void RunRemoved(CRefPtr<CCurlBase> transfer, int32_t value) {
  if (CurlListener* l = LiveListener(transfer)) l->OnTransferRemoved(transfer.get(), value);
}
void RunAdded(CRefPtr<CCurlBase> transfer, int32_t value) {
  if (CurlListener* l = LiveListener(transfer)) l->OnTransferAdded(transfer.get(), value);
}

}  // namespace

CCurlWorkshop::CCurlWorkshop() = default;

CCurlWorkshop::~CCurlWorkshop() {
  // The thread is joined before UnInit so the engine no longer touches the multi handle while it
  // is cleaned up.
  StopThread(kInfinite);
  UnInit();
}

bool CCurlWorkshop::StartThread() {
  // A previous StopThread left the flag set; without clearing it, Run would leave its loop at
  // once.
  stop_requested_.store(false);
  return CSimpleThread::StartThread();
}

bool CCurlWorkshop::StopThread(uint32_t timeout_ms) {
  // Set before the wakeup so the woken engine sees it when it rechecks its loop condition.
  stop_requested_.store(true);
  {
    // Under lock_ so UnInit cannot clean up the multi handle between the read and the wakeup.
    std::lock_guard<std::mutex> lock(lock_);
    if (CURLM* m = multi()) curl_multi_wakeup(m);
  }
  return CSimpleThread::StopThread(timeout_ms);
}

CRefPtr<CCurlHttp> CCurlWorkshop::CreateTransfer(CurlListener* listener) {
  return CRefPtr<CCurlHttp>(new CCurlHttp(listener, this));
}

void CCurlWorkshop::Init() {
  std::lock_guard<std::mutex> lock(lock_);
  if (multi() != nullptr) return;
  CURLM* m = curl_multi_init();
  multi_.store(m);
  LOG_INFO(L"CCurlWorkshop::Init() %x", reinterpret_cast<uintptr_t>(m));
}

bool CCurlWorkshop::AddTransfer(CCurlBase* transfer) {
  std::lock_guard<std::mutex> lock(lock_);
  CURLM* m = multi();
  if (m == nullptr) return false;
  // Only queued here; the engine thread adds the handle in ProcessPending. Dropping one queued
  // removal lets a transfer be removed and added again before the engine runs.
  pending_add_.emplace_back(transfer);
  EraseFirst(pending_remove_, transfer);
  // Without the wakeup, an idle poll could sleep up to kIdleWaitMs before the queue is seen.
  curl_multi_wakeup(m);
  return true;
}

bool CCurlWorkshop::RemoveTransfer(CCurlBase* transfer) {
  std::lock_guard<std::mutex> lock(lock_);
  CURLM* m = multi();
  if (m == nullptr) return false;
  pending_remove_.emplace_back(transfer);
  curl_multi_wakeup(m);
  return true;
}

void CCurlWorkshop::UnInit() {
  std::lock_guard<std::mutex> lock(lock_);
  CURLM* m = multi();
  LOG_INFO(L"CCurlWorkshop::UnInit() %x", reinterpret_cast<uintptr_t>(m));
  if (m != nullptr) {
    // Only active transfers are in the multi handle, so their easy handles are taken out and
    // cleaned before the multi handle is; set_easy(nullptr) stops any later use of the freed
    // handle.
    for (CRefPtr<CCurlBase>& transfer : active_) {
      if (CURL* e = transfer->easy()) {
        curl_multi_remove_handle(m, e);
        curl_easy_cleanup(e);
        transfer->set_easy(nullptr);
      }
    }
    curl_multi_cleanup(m);
    multi_.store(nullptr);
  }
  pending_remove_.clear();
  pending_add_.clear();
  active_.clear();
  detached_.clear();
}

void CCurlWorkshop::Run() {
  CURLM* m = multi();
  if (m == nullptr) return;
  while (!stop_requested_.load() && !IsStopRequested()) {
    Perform();
    CollectFinished();
    // Checked again so a stop that arrived while transfers ran skips the poll.
    if (stop_requested_.load()) break;
    const bool held = FlushHeldProgress();
    // Sleeps only until a socket is ready, a libcurl timer is due, or a transfer is added or
    // removed or the engine is stopped (each of which calls curl_multi_wakeup); while a byte
    // count is held back, only until it may go.
    curl_multi_poll(m, nullptr, 0, held ? kHeldProgressWaitMs : kIdleWaitMs, nullptr);
  }
}

bool CCurlWorkshop::Perform() {
  if (stop_requested_.load()) return false;
  // Queued changes go first so newly added handles are driven in this same pass.
  ProcessPending();
  int running = 0;
  CURLMcode result;
  do {
    result = curl_multi_perform(multi(), &running);
  } while (result == CURLM_CALL_MULTI_PERFORM);
  return running > 0;
}

void CCurlWorkshop::ProcessPending() {
  CURLM* m = multi();
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Transfers whose active flag was cleared are queued for removal, whether they still wait to
    // be added or already run.
    for (CRefPtr<CCurlBase>& transfer : pending_add_)
      if (!transfer->active()) pending_remove_.push_back(transfer);
    for (CRefPtr<CCurlBase>& transfer : active_)
      if (!transfer->active()) pending_remove_.push_back(transfer);

    const size_t removals = pending_remove_.size();
    for (size_t i = 0; i < removals; ++i) {
      CRefPtr<CCurlBase> transfer = pending_remove_.front();
      pending_remove_.erase(pending_remove_.begin());
      // A stopped transfer is usually queued twice (by RemoveTransfer and by the check of
      // the active flag above): detach it and report it once.
      if (std::find(detached_.begin(), detached_.end(), transfer) != detached_.end()) continue;
      detached_.push_back(transfer);
      // A detached transfer leaves both lists, so it is neither driven nor added later in this
      // pass.
      EraseAll(active_, transfer.get());
      EraseAll(pending_add_, transfer.get());
      PostRemoved(transfer.get());
    }

    const size_t additions = pending_add_.size();
    for (size_t i = 0; i < additions; ++i) {
      CRefPtr<CCurlBase> transfer = pending_add_.front();
      pending_add_.erase(pending_add_.begin());
      CURL* e = transfer->easy();
      // A transfer without an easy handle, or one libcurl refuses, leaves the queue with no event.
      if (e != nullptr && curl_multi_add_handle(m, e) == CURLM_OK) {
        PostAdded(transfer.get());
        active_.push_back(transfer);
      }
    }
  }
  // Handles are removed and cleaned after lock_ is released; detached_ is used only by the engine
  // thread.
  for (CRefPtr<CCurlBase>& transfer : detached_) {
    if (CURL* e = transfer->easy()) {
      curl_multi_remove_handle(m, e);
      curl_easy_cleanup(e);
      transfer->set_easy(nullptr);
    }
  }
  detached_.clear();
}

bool CCurlWorkshop::FlushHeldProgress() {
  std::lock_guard<std::mutex> lock(lock_);
  bool held = false;
  // The transfer's call comes before the || so every transfer flushes even after another one
  // reported a held count.
  for (CRefPtr<CCurlBase>& transfer : active_) held = transfer->FlushHeldProgress() || held;
  return held;
}

int CCurlWorkshop::CollectFinished() {
  CURLM* m = multi();
  int handled = 0;
  // Draining ends as soon as a stop is requested, and any remaining messages stay unread.
  while (!stop_requested_.load()) {
    int queued = 0;
    CURLMsg* message = curl_multi_info_read(m, &queued);
    if (message == nullptr) break;
    if (message->msg != CURLMSG_DONE) continue;
    CURL* e = message->easy_handle;
    const CURLcode code = message->data.result;

    CRefPtr<CCurlBase> transfer;
    {
      std::lock_guard<std::mutex> lock(lock_);
      // The finished handle is matched to its transfer by easy handle. A handle whose transfer
      // already left active_ is skipped.
      for (CRefPtr<CCurlBase>& candidate : active_)
        if (candidate->easy() == e) transfer = candidate;
    }
    if (!transfer) continue;

    long connects = 0;
    if (curl_easy_getinfo(e, CURLINFO_NUM_CONNECTS, &connects) == CURLE_OK)
      connects_.fetch_add(static_cast<uint64_t>(connects));
    // Pending byte counts are posted ahead of the done event.
    transfer->FlushProgress();
    PostDone(transfer.get(), transfer->FinalResult(static_cast<int32_t>(code)));
    {
      std::lock_guard<std::mutex> lock(lock_);
      // Removed from both lists under lock_ before the handle is cleaned, so ProcessPending and
      // FlushHeldProgress no longer see it.
      EraseAll(active_, transfer.get());
      EraseAll(pending_add_, transfer.get());
    }
    curl_multi_remove_handle(m, e);
    curl_easy_cleanup(e);
    transfer->set_easy(nullptr);
    ++handled;
  }
  return handled;
}

// Each Post turns the raw pointer into the task's CRefPtr argument, so the transfer stays
// referenced until the task has run.
void CCurlWorkshop::PostDone(CCurlBase* transfer, int32_t curl_code) {
  PostMainThreadTask2<CRefPtr<CCurlBase>, int32_t>(&RunDone, transfer, curl_code);
}

void CCurlWorkshop::PostBytesReceived(CCurlBase* transfer, uint32_t bytes) {
  PostMainThreadTask2<CRefPtr<CCurlBase>, uint32_t>(&RunBytesReceived, transfer, bytes);
}

void CCurlWorkshop::PostBytesSent(CCurlBase* transfer, uint32_t bytes) {
  PostMainThreadTask2<CRefPtr<CCurlBase>, uint32_t>(&RunBytesSent, transfer, bytes);
}

void CCurlWorkshop::PostHeaders(CCurlBase* transfer, int32_t status, const ProtoValue& headers) {
  PostMainThreadTask3<CRefPtr<CCurlBase>, int32_t, ProtoValue>(&RunHeaders, transfer, status,
                                                               headers);
}

void CCurlWorkshop::PostRemoved(CCurlBase* transfer) {
  PostMainThreadTask2<CRefPtr<CCurlBase>, int32_t>(&RunRemoved, transfer, 0);
}

void CCurlWorkshop::PostAdded(CCurlBase* transfer) {
  PostMainThreadTask2<CRefPtr<CCurlBase>, int32_t>(&RunAdded, transfer, 0);
}
