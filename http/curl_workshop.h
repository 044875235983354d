// The transfer engine: one worker thread that owns a libcurl multi handle, takes transfers in
// and out of it, drives them and posts what happens to each transfer's listener as
// main-thread tasks. Two exist: one for HTTP commands, one for the download engine. Created,
// initialised and destroyed on the main thread; Run is the engine thread.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

#include "core/proto_value.h"
#include "http/curl_http.h"
#include "thread/ref_counted.h"
#include "thread/simple_thread.h"

class CurlListener;

class CCurlWorkshop : public CSimpleThread {
 public:
  CCurlWorkshop();
  ~CCurlWorkshop() override;

  // Sets the stop flag, wakes the engine thread and joins it (timeout_ms as CSimpleThread).
  bool StopThread(uint32_t timeout_ms) override;
  bool StartThread() override;

  // A new transfer bound to this engine and to listener: active, status unknown, no handle.
  CRefPtr<CCurlHttp> CreateTransfer(CurlListener* listener);
  // Creates the multi handle if there is none. The owner then calls StartThread.
  void Init();
  // Queues a prepared transfer for the multi handle. False before Init / after UnInit.
  bool AddTransfer(CCurlBase* transfer);
  // Queues a transfer for removal; the engine detaches it and posts OnTransferRemoved.
  bool RemoveTransfer(CCurlBase* transfer);
  // After StopThread: cleans up every active transfer's handle, then the multi handle.
  void UnInit();

  // Any thread: posts listener events for transfer as main-thread tasks.
  static void PostDone(CCurlBase* transfer, int32_t curl_code);
  static void PostBytesReceived(CCurlBase* transfer, uint32_t bytes);
  static void PostBytesSent(CCurlBase* transfer, uint32_t bytes);
  static void PostHeaders(CCurlBase* transfer, int32_t status, const ProtoValue& headers);
  static void PostRemoved(CCurlBase* transfer);
  static void PostAdded(CCurlBase* transfer);

  // Test hook: number of new connections libcurl opened for transfers of this engine.
  uint64_t connects_for_testing() const { return connects_.load(); }

 protected:
  void Run() override;

 private:
  bool Perform();
  void ProcessPending();
  int CollectFinished();
  // Hands over the byte counts the active transfers hold back; true while one still waits.
  bool FlushHeldProgress();
  CURLM* multi() const { return multi_.load(std::memory_order_acquire); }

  std::atomic<CURLM*> multi_{nullptr};
  std::atomic<bool> stop_requested_{false};
  std::atomic<uint64_t> connects_{0};

  std::mutex lock_;  // guards the three lists below and membership of the multi handle
  std::vector<CRefPtr<CCurlBase>> pending_add_;
  std::vector<CRefPtr<CCurlBase>> active_;
  std::vector<CRefPtr<CCurlBase>> pending_remove_;
  std::vector<CRefPtr<CCurlBase>> detached_;  // engine thread only
};
