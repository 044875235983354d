// What a download source reports about its transfers, and the interface of the one who hears
// it: the task that owns the source. A source calls its sink on the main thread, from the
// transfer event or scheduler tick that decided the outcome; an outcome decided inside the
// task's own call to Start is reported from a posted task instead.
#pragma once

#include <cstdint>
#include <string>

#include "core/error_pair.h"
#include "peer/download_block.h"

class CDownloadPeer;

// One event of one source, complete in itself: nothing is looked up or decoded afterwards.
struct PeerEvent {
  enum class Kind {
    // The source's run ended: its last block is complete (result (0, 0)) or its current block
    // failed for good (result the failure). The source is idle again.
    kRunDone,
    // A block in the middle of the source's run is complete; the transfer goes on into the
    // next block, which the sink attaches with ContinueRun before it returns.
    kBlockDone,
    // The source learned the address its transfer connected to (the source's GetServerIp).
    kServerIp,
    // The source was redirected to location; log_name is the name it went by before.
    kRedirect,
    // The source retries its block after result; attempts counts the tries so far.
    kRetry,
  };

  Kind kind;
  CDownloadPeer* peer;  // the source that raised the event; alive while the sink runs
  // The block the source is working on (kRunDone, kBlockDone); null when it has none.
  DownloadBlock* block = nullptr;
  ErrorPair result{};       // kRunDone: the run's outcome; kRetry: the failure being retried
  uint32_t attempts = 0;    // kRetry
  std::wstring log_name{};  // kRedirect
  std::wstring location{};  // kRedirect
};

// Hears the events of the sources it owns. The sink may stop and destroy the raising source
// inside OnPeerEvent; the source touches nothing of itself after such a call. Main thread only.
class IPeerEventSink {
 public:
  virtual ~IPeerEventSink() = default;
  virtual void OnPeerEvent(const PeerEvent& event) = 0;
};
