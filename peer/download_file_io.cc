#include "peer/download_file_io.h"

#include "logger/log.h"
#include "platform/last_error.h"

namespace {
constexpr uint32_t kOpenExistingMode =
    CFileEx::modeReadWrite | CFileEx::shareDenyNone | CFileEx::modeNoInherit;
constexpr uint32_t kOpenMode = kOpenExistingMode | CFileEx::modeCreate | CFileEx::modeNoTruncate;
}  // namespace

CKXDownloadFileIO::~CKXDownloadFileIO() { file_.Abort(); }

bool CKXDownloadFileIO::open(std::wstring_view path, int64_t offset) {
  Reset();
  path_ = path;
  CFileExException open_error;
  // Every block opens the data file again. Opening an existing file leaves its directory
  // unlocked, whereas an open that may create takes the directory's lock and so waits for any
  // rename in it (the resume metadata beside it is replaced after every block); the creating
  // open is only needed when the file is not there.
  if (file_.Open(path_, kOpenExistingMode, &open_error)) {
    return Seek(offset);
  }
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

int64_t CKXDownloadFileIO::Write(const void* data, size_t n) {
  if (!file_.IsOpen()) {
    error_type_ = kEtUser;
    error_code_ = kEcNotOpen;
    return -1;
  }
  if (n > remaining_) {
    error_type_ = kEtUser;
    error_code_ = kEcLengthMismatch;
    return -1;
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
  return static_cast<int64_t>(n);
}

void CKXDownloadFileIO::Reset() {
  if (file_.IsOpen()) file_.Abort();
  error_code_ = 0;
  error_type_ = 0;
  remaining_ = std::numeric_limits<uint64_t>::max();
}

void CKXDownloadFileIO::Close() {
  if (file_.IsOpen()) file_.Abort();
}
