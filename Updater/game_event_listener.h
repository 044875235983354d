// The callbacks through which the update module reports to the installer window: the remote
// configuration, download progress and the download result. Implemented by the window, which
// outlives the module it creates; every call is made on the main thread.
#pragma once

#include <cstdint>
#include <string>

#include "core/error_pair.h"

class IGameEventListener {
 public:
  // Progress of the package download: expected and present bytes, summed speed (bytes per
  // second); `reserved` is always 0.
  virtual void OnDownloadProgress(int64_t total, int64_t completed, int32_t speed,
                                  int32_t reserved) {}
  // The package download ended: (0, 0) with an empty message on success, else the error pair
  // with the message "安装失败".
  virtual void OnDownloadFinished(ErrorPair result, const std::wstring& message) {}
  // Asks the window to queue the same package download again (state 0 or 4). The update
  // module never calls it.
  virtual void RestartDownload(int32_t state) {}
  // The configuration request ended: its error pair, the remote version and the expected MD5
  // text (both empty on failure).
  virtual void OnConfigReady(ErrorPair result, const std::wstring& version,
                             const std::wstring& md5) {}

 protected:
  virtual ~IGameEventListener() = default;
};
