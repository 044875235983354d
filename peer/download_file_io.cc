/*
 * Writes one transfer's bytes into an existing data file, tracking the offset of the next write
 * and a byte budget under limit_lock_ so the main thread can shrink the budget while the engine
 * thread writes. open resets state, opens without creating and seeks; Write refuses or clips
 * chunks against the budget; Reset and Close abort the file.
 */
#include "peer/download_file_io.h"

#include "logger/log.h"
#include "platform/last_error.h"

namespace {
// The task creates the data file at its full size before any transfer starts; a transfer
// never creates it, so a data file removed while the task runs is noticed instead of being
// replaced by an empty one with holes where the bytes written before were.
constexpr uint32_t kOpenMode =
    CFileEx::modeReadWrite | CFileEx::shareDenyNone | CFileEx::modeNoInherit;
}  // namespace

CKXDownloadFileIO::~CKXDownloadFileIO() { file_.Abort(); }

bool CKXDownloadFileIO::open(std::wstring_view path, int64_t offset) {
  Reset();
  path_ = path;
  {
    std::lock_guard<std::mutex> lock(limit_lock_);
    // Set before opening so LowerLimitTo measures from the block's start even if it runs before
    // the first write.
    position_ = offset;
  }
  CFileExException open_error;
  if (!file_.Open(path_, kOpenMode, &open_error)) {
    const int32_t code = open_error.code();
    LOG_ERRO(L"[CDownloadFileIO]打开错误 %d:%d %s", 1, code, path_);
    error_type_ = kEtSys;
    error_code_ = code;
    return false;
  }
  return Seek(offset);
}

bool CKXDownloadFileIO::Seek(int64_t offset) {
  // A freshly opened file already stands at offset 0, so no seek is needed.
  if (offset == 0) return true;
  try {
    file_.Seek(offset, CFileEx::begin);
  } catch (const CFileExException& e) {
    LOG_ERRO(L"CDownloadFileIO::open %s %d:%d", path_, 1, e.code());
    error_type_ = kEtSys;
    error_code_ = e.code();
    file_.Abort();
    return false;
  }
  return true;
}

void CKXDownloadFileIO::set_write_limit(uint64_t max_bytes) {
  std::lock_guard<std::mutex> lock(limit_lock_);
  remaining_ = max_bytes;
  lowered_ = false;
}

bool CKXDownloadFileIO::LowerLimitTo(int64_t last) {
  std::lock_guard<std::mutex> lock(limit_lock_);
  // Example: opened at 1000 with 200 written, position_ is 1200; last 1100 is refused, last 1499
  // allows 300 more bytes.
  if (last + 1 < position_) return false;
  const uint64_t allowed = static_cast<uint64_t>(last + 1 - position_);
  // Never raises the budget: a limit already at or below the new one stays.
  if (allowed >= remaining_) return true;
  remaining_ = allowed;
  lowered_ = true;
  return true;
}

int64_t CKXDownloadFileIO::Write(const void* data, size_t n) {
  if (!file_.IsOpen()) {
    error_type_ = kEtUser;
    error_code_ = kEcNotOpen;
    return -1;
  }
  std::lock_guard<std::mutex> lock(limit_lock_);
  // Without a lowered limit, a chunk over budget means the server sent more than asked, and
  // nothing of it is written.
  if (n > remaining_) {
    if (!lowered_) {
      error_type_ = kEtUser;
      error_code_ = kEcLengthMismatch;
      return -1;
    }
    n = static_cast<size_t>(remaining_);
    // Once the lowered budget is used up, each further chunk writes nothing and returns 0.
    if (n == 0) return 0;
  }
  try {
    file_.Write(data, static_cast<uint32_t>(n));
  } catch (const CFileExException& e) {
    LOG_ERRO(L"[CDownloadFileIO]打开错误 %d:%d", 1, e.code());
    error_type_ = kEtSys;
    error_code_ = e.code();
    return -1;
  }
  remaining_ -= n;
  position_ += static_cast<int64_t>(n);
  return static_cast<int64_t>(n);
}

void CKXDownloadFileIO::Reset() {
  if (file_.IsOpen()) file_.Abort();
  error_code_ = 0;
  error_type_ = 0;
  // position_ is left for open to set from the next block's offset.
  std::lock_guard<std::mutex> lock(limit_lock_);
  remaining_ = std::numeric_limits<uint64_t>::max();
  lowered_ = false;
}

void CKXDownloadFileIO::Close() {
  if (file_.IsOpen()) file_.Abort();
}
