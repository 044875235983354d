/*
 * Keeps the list of download-event listeners and delivers each fired event to them in the order
 * they were added. A duplicate add is ignored, and removal erases the listener.
 */
#include "download/download_event_hub.h"

#include <algorithm>

#include "thread/main_thread_check.h"

void CDownloadEventHub::AddListener(DAEventListener* listener) {
  MD_DCHECK_MAIN_THREAD();
  if (std::find(listeners_.begin(), listeners_.end(), listener) != listeners_.end()) return;
  listeners_.push_back(listener);
}

void CDownloadEventHub::RemoveListener(DAEventListener* listener) {
  MD_DCHECK_MAIN_THREAD();
  listeners_.erase(std::remove(listeners_.begin(), listeners_.end(), listener), listeners_.end());
}

void CDownloadEventHub::Fire(int32_t type, int32_t et, int32_t ec, ProtoValue& data) {
  MD_DCHECK_MAIN_THREAD();
  // Iterating a copy keeps the loop valid when a listener adds or removes listeners during its
  // call. A listener added meanwhile is not called for this event.
  const std::vector<DAEventListener*> snapshot = listeners_;
  for (DAEventListener* listener : snapshot) {
    if (std::find(listeners_.begin(), listeners_.end(), listener) == listeners_.end()) continue;
    listener->OnEvent(type, et, ec, data);
  }
}
