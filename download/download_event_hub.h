// The download event hub: HTTP download peers raise what happened to their transfers here,
// and the listeners (the task queue) route each event to the task that owns the peer.
// One per process, built on first use; main thread only.
#pragma once

#include <cstdint>
#include <vector>

#include "core/proto_value.h"
#include "thread/singleton.h"

// Event types raised by the peers.
inline constexpr int32_t DA_EVENT_PEER_DONE = 5;
inline constexpr int32_t DA_EVENT_SERVER_IP = 6;
inline constexpr int32_t DA_EVENT_REDIRECT = 7;
inline constexpr int32_t DA_EVENT_RETRY = 9;
// A block in the middle of a peer's run completed; the transfer goes on into the next block.
inline constexpr int32_t DA_EVENT_BLOCK_DONE = 10;

// Receives download events: type, the error pair where the event carries one, and a data
// object holding at least "peer" (the raising peer's address) and "full_name".
class DAEventListener {
 public:
  virtual ~DAEventListener() = default;
  virtual void OnEvent(int32_t type, int32_t et, int32_t ec, ProtoValue& data) = 0;
};

class CDownloadEventHub {
 public:
  // The process-wide hub.
  static CDownloadEventHub* GetInstance() { return CSingleton<CDownloadEventHub>::GetInstance(); }

  // Appends listener unless it is already there. The hub does not own listeners.
  void AddListener(DAEventListener* listener);
  void RemoveListener(DAEventListener* listener);
  // Calls every listener of a copy of the list that is still registered at the moment of its
  // call, so a listener removed by an earlier call of the same Fire is skipped.
  void Fire(int32_t type, int32_t et, int32_t ec, ProtoValue& data);

  // The one-second task timer, owned by the module's init and uninit.
  uintptr_t timer_id = 0;
  bool started = false;

 private:
  std::vector<DAEventListener*> listeners_;
};
