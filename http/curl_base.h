// One HTTP transfer as the transfer engine sees it: a libcurl easy handle and the callbacks
// that feed and drain its body. Shared by reference count between the main thread (the
// request that created it) and the engine thread; the last CRefPtr deletes it.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstddef>

#include "thread/ref_counted.h"

class CCurlWorkshop;
class CurlListener;

class CCurlBase : public CRefThreadSafeBase<CCurlBase> {
 public:
  CCurlBase(CurlListener* listener, CCurlWorkshop* engine);
  virtual ~CCurlBase();

  // Engine thread. Each returns the number of bytes consumed or supplied; 0 ends the transfer.
  virtual size_t OnRecieveHeader(const char* data, size_t length) = 0;
  virtual size_t OnRecieveBody(const char* data, size_t length) = 0;
  virtual size_t OnSendBody(char* buffer, size_t capacity) = 0;
  // Closes both body streams; they stay allocated until the transfer is destroyed.
  virtual void CloseStreams() = 0;
  // Engine thread, just before the engine reports the finished transfer: hands over byte
  // counts still held back by the rate limit.
  virtual void FlushProgress() {}
  // Engine thread, between two passes of the engine: hands over byte counts that the rate
  // limit held back and that no later data has carried since (a server sending in bursts
  // leaves the end of each burst there). True while a count is still held back.
  virtual bool FlushHeldProgress() { return false; }
  // Engine thread: the result reported for a finished transfer, given libcurl's.
  virtual int32_t FinalResult(int32_t curl_code) { return curl_code; }

  CURL* easy() const { return easy_.load(std::memory_order_acquire); }
  void set_easy(CURL* easy) { easy_.store(easy, std::memory_order_release); }
  CurlListener* listener() const { return listener_; }
  CCurlWorkshop* engine() const { return engine_; }
  // Cleared by the request when it stops: the callbacks then accept and supply no more data.
  bool active() const { return active_.load(std::memory_order_acquire); }
  void set_active(bool active) { active_.store(active, std::memory_order_release); }

 private:
  std::atomic<CURL*> easy_{nullptr};
  CurlListener* listener_;
  std::atomic<bool> active_{true};
  CCurlWorkshop* engine_;
};
