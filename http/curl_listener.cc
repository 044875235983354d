#include "http/curl_listener.h"

#include <unordered_set>

namespace {

// Listeners alive right now. Only the main thread creates, destroys and looks up listeners.
std::unordered_set<const CurlListener*>& LiveListeners() {
  static auto* live = new std::unordered_set<const CurlListener*>();
  return *live;
}

}  // namespace

CurlListener::CurlListener() { LiveListeners().insert(this); }

CurlListener::~CurlListener() { LiveListeners().erase(this); }

bool CurlListener::IsAlive(const CurlListener* listener) {
  return listener != nullptr && LiveListeners().count(listener) != 0;
}
