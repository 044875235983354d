// The request scheduler: keeps the registered requests in registration order, starts them
// while at most a fixed number run at once, watches running requests for silence, releases
// retries after their back-off, and turns the engine's events into calls on the request that
// owns the transfer. Does not own the requests. Main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "http/curl_listener.h"

class CHttpBase;

inline constexpr int32_t kMaxRunningRequests = 10;

class CHttpMgr : public CurlListener {
 public:
  explicit CHttpMgr(int32_t max_running = kMaxRunningRequests);

  void OnTransferDone(CCurlBase* transfer, int32_t curl_code) override;
  void OnBytesReceived(CCurlBase* transfer, uint32_t bytes) override;
  void OnBytesSent(CCurlBase* transfer, uint32_t bytes) override;
  void OnHeaders(CCurlBase* transfer, int32_t http_status, const ProtoValue& headers) override;
  void OnTransferRemoved(CCurlBase* transfer, int32_t value) override;
  void OnTransferAdded(CCurlBase* transfer, int32_t value) override;

  // Registers request; returns (registration tick << 32 | sequence number). A request already
  // registered keeps its entry and gets its existing pair back. Schedules unless the request
  // is delayed.
  virtual uint64_t Add(CHttpBase* request);
  // Unregisters every entry of request and, if it was counted as running, starts the next one.
  virtual bool Remove(CHttpBase* request);
  ~CHttpMgr() override;

  // Starts waiting requests, priority 1 before 0, in registration order, up to the limit.
  void Schedule();
  // Ends every watched request silent for longer than its limit with (3, 3002), once.
  void CheckInactivity();
  // Clears the delayed flag of requests whose back-off elapsed; schedules if any was cleared.
  void CheckRelease();
  bool IsRegistered(const CHttpBase* request) const;
  // Shutdown after the paired engine stopped: every request forgets scheduler and engine.
  void ForgetAll();

  int32_t running() const { return running_; }
  int32_t max_running() const { return max_running_; }
  size_t registered_count() const { return requests_.size(); }
  // Test hook: force the running count (to exercise the recount).
  void set_running_for_testing(int32_t running) { running_ = running; }

 private:
  // What Add returns for request: registration tick in the high half, sequence number in the
  // low one.
  static uint64_t RegistrationPair(const CHttpBase& request);
  CHttpBase* FindByTransfer(const CCurlBase* transfer) const;
  // Runs one walk for priority; false when the walk must stop (limit reached).
  bool ScheduleWalk(int32_t priority);

  std::vector<CHttpBase*> requests_;
  int32_t max_running_;
  int32_t running_ = 0;
};

// The application's 500 ms timer, tick counted from 0: on even ticks the inactivity check of
// the download scheduler then the general one; on every tick the release check of both, in
// the same order. Null schedulers are skipped.
void HttpSchedulersOnTimer(uint32_t tick, CHttpMgr* download_mgr, CHttpMgr* general_mgr);
