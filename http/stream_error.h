// Implemented by output streams that remember why their last write failed (the download
// file writer does). The transfer reads it after the transfer ended, on the main thread.
#pragma once

#include "core/error_pair.h"

class IStreamErrorSource {
 public:
  virtual ~IStreamErrorSource() = default;
  // The stream's own error as (type, code); (0, 0) when the last write succeeded.
  virtual ErrorPair GetStreamError() const = 0;
};
