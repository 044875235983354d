// Receiver of a transfer engine's events. Every event runs on the main thread (delivered as a
// main-thread task that keeps the transfer alive) and names the transfer first.
// Implemented by the request scheduler, CHttpMgr.
#pragma once

#include <cstdint>

class CCurlBase;
class ProtoValue;

class CurlListener {
 public:
  // Listeners are created and destroyed on the main thread; events for a listener that no
  // longer exists are dropped.
  CurlListener();
  virtual ~CurlListener();
  CurlListener(const CurlListener&) = delete;
  CurlListener& operator=(const CurlListener&) = delete;
  // Main thread: whether listener is alive.
  static bool IsAlive(const CurlListener* listener);

  // The multi handle reported the transfer finished with a libcurl result code.
  virtual void OnTransferDone(CCurlBase* transfer, int32_t curl_code) = 0;
  // Body bytes that arrived since the previous byte-count event (progress transfers only).
  virtual void OnBytesReceived(CCurlBase* transfer, uint32_t bytes) = 0;
  // Body bytes supplied by one upload callback (progress transfers only).
  virtual void OnBytesSent(CCurlBase* transfer, uint32_t bytes) = 0;
  // A header block ended (headers = copy of the header object) or a header line of an error
  // response arrived (headers = null value).
  virtual void OnHeaders(CCurlBase* transfer, int32_t http_status, const ProtoValue& headers) = 0;
  // A stopped transfer was taken out of the engine.
  virtual void OnTransferRemoved(CCurlBase* transfer, int32_t value) = 0;
  // The transfer entered the multi handle.
  virtual void OnTransferAdded(CCurlBase* transfer, int32_t value) = 0;
};
