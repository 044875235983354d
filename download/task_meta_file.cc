/*
 * Keeps one task's metadata value and its file path. LoadFile reads the file and decodes it whole.
 * Save writes on the calling thread, while SaveInBackground encodes now and leaves the write to a
 * writer thread that starts on first use. Both end in WriteEncoded, which writes a temporary file
 * and moves it over the path. mutex_ guards the one-slot pending_ save, writing_, stop_ and
 * last_error_. wake_ rouses the writer and idle_ tells waiting callers that it finished.
 */
#include "download/task_meta_file.h"

#include <string>

#include "core/file_ex.h"
#include "core/proto_value_codec.h"
#include "logger/log.h"
#include "platform/file.h"
#include "platform/last_error.h"

namespace {
constexpr uint32_t kLoadMode = CFileEx::modeRead | CFileEx::shareDenyWrite | CFileEx::modeNoInherit;
constexpr uint32_t kSaveMode = CFileEx::modeReadWrite | CFileEx::shareDenyWrite |
                               CFileEx::modeNoInherit | CFileEx::modeCreate |
                               CFileEx::modeNoTruncate;
// Metadata larger than this is not ours.
constexpr uint64_t kMaxMetaBytes = 64ull * 1024 * 1024;
}  // namespace

bool CTaskMetaFile::LoadFile(std::wstring_view path) {
  // Waits for queued writes so this read sees the last background save rather than the file it
  // replaces.
  Flush();
  path_ = path;
  // The value is reset first, so every failure path below leaves it null.
  value_ = ProtoValue();
  CFileEx file;
  CFileExException open_error;
  if (!file.Open(path_, kLoadMode, &open_error)) {
    LOG_ERRO(L"[CTaskMetaFile::LoadFile]打开错误 %d:%d %s", kEtSys, open_error.code(), path_);
    std::lock_guard<std::mutex> lock(mutex_);
    last_error_ = ErrorPair{kEtSys, open_error.code()};
    return false;
  }
  std::string bytes;
  try {
    const uint64_t size = file.GetLength();
    // An empty or over-large file returns false without recording a last error.
    if (size == 0 || size > kMaxMetaBytes) {
      LOG_ERRO(L"下载配置文件没有内容 %s", path_);
      file.Abort();
      return false;
    }
    file.Seek(0, CFileEx::begin);
    bytes.resize(size);
    size_t got = 0;
    // Read may return fewer bytes than asked for; a return of 0 ends the loop, and what was read
    // so far is kept.
    while (got < bytes.size()) {
      const uint32_t n = file.Read(bytes.data() + got, static_cast<uint32_t>(bytes.size() - got));
      if (n == 0) break;
      got += n;
    }
    bytes.resize(got);
    file.Abort();
  } catch (const CFileExException& e) {
    file.Abort();
    bytes.clear();
  }
  // An exception or a read of no bytes returns true with a null value, unlike the open failure
  // above.
  if (bytes.empty()) {
    LOG_ERRO(L"下载配置Read失败 %s %d ", path_, platform::GetLastError());
    return true;
  }
  // A value that does not decode whole (cut off, damaged, followed by stray bytes) is dropped
  // rather than half-used: a torn gap list would make bytes never fetched count as present.
  ProtoValue decoded;
  if (DecodeProtoValueWhole(decoded, bytes)) {
    value_ = std::move(decoded);
  } else {
    LOG_ERRO(L"下载配置解析失败 %s %lld", path_, static_cast<int64_t>(bytes.size()));
  }
  return true;
}

CTaskMetaFile::~CTaskMetaFile() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  // The writer returns only once pending_ is empty, so a queued save is written before the join
  // completes.
  if (writer_.joinable()) writer_.join();
}

ErrorPair CTaskMetaFile::last_error() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_error_;
}

bool CTaskMetaFile::Encode(std::string* encoded) const {
  // Only non-empty arrays or objects are written, so an empty or scalar value never replaces the
  // file.
  if ((value_.kind() != ProtoValue::kArray && value_.kind() != ProtoValue::kObject) ||
      value_.size() == 0) {
    return false;
  }
  return EncodeProtoValue(value_, *encoded) && !encoded->empty();
}

bool CTaskMetaFile::Save() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    // Dropping the queued save and waiting out the current write makes the synchronous write below
    // the last one, so no older encoding can land on top of it.
    CancelPendingLocked(lock);
  }
  std::string encoded;
  if (!Encode(&encoded)) return false;
  return WriteEncoded(path_, encoded);
}

bool CTaskMetaFile::SaveInBackground() {
  std::string encoded;
  if (!Encode(&encoded)) return false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // A single slot: if three saves arrive before the writer wakes, only the third is written.
    pending_ = PendingSave{path_, std::move(encoded)};
    // The thread is started under the lock, so at most one writer exists.
    if (!writer_.joinable()) writer_ = std::thread([this] { WriterLoop(); });
  }
  wake_.notify_one();
  return true;
}

void CTaskMetaFile::Flush() {
  std::unique_lock<std::mutex> lock(mutex_);
  // Both conditions are needed: an empty slot alone would miss a write still in progress.
  idle_.wait(lock, [this] { return !pending_ && !writing_; });
}

bool CTaskMetaFile::Delete() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    CancelPendingLocked(lock);
  }
  if (platform::DeleteFile(path_)) return true;
  const uint32_t error = platform::GetLastError();
  // A missing file or directory counts as deleted.
  return error == platform::kErrorFileNotFound || error == platform::kErrorPathNotFound;
}

void CTaskMetaFile::CancelPendingLocked(std::unique_lock<std::mutex>& lock) {
  pending_.reset();
  // The wait releases the lock; the writer cannot take new work because the slot was just emptied.
  idle_.wait(lock, [this] { return !writing_; });
}

void CTaskMetaFile::WriterLoop() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // On stop, a save still in the slot is written before the loop returns.
    wake_.wait(lock, [this] { return stop_ || pending_; });
    if (!pending_) return;  // stopping with nothing left to write
    PendingSave save = std::move(*pending_);
    pending_.reset();
    writing_ = true;
    // The file work runs unlocked so callers can queue newer saves meanwhile.
    lock.unlock();
    WriteEncoded(save.path, save.encoded);
    lock.lock();
    writing_ = false;
    // Both Flush and CancelPendingLocked wait on idle_, hence notify_all.
    idle_.notify_all();
  }
}

bool CTaskMetaFile::WriteEncoded(const std::wstring& path, const std::string& encoded) {
  const std::wstring temp = path + L".mbk";
  CFileEx file;
  CFileExException open_error;
  if (!file.Open(temp, kSaveMode, &open_error)) {
    LOG_ERRO(L"[CTaskMetaFile::Save]打开错误 %d:%d %s", kEtSys, open_error.code(), temp);
    std::lock_guard<std::mutex> lock(mutex_);
    last_error_ = ErrorPair{kEtSys, open_error.code()};
    return false;
  }
  try {
    // Written from the start and then cut to its length, so a longer temporary left by an
    // interrupted save keeps no stale tail. Cutting to the final length rather than to zero
    // first also spares the file system's flush-on-close of files truncated to nothing.
    file.Seek(0, CFileEx::begin);
    file.Write(encoded.data(), static_cast<uint32_t>(encoded.size()));
    file.SetLength(encoded.size());
    file.Close();
  } catch (const CFileExException& e) {
    LOG_ERRO(L"[CTaskMetaFile::Save]写入错误 %d:%d %s", 1, e.code(), temp);
    file.Abort();
    return false;
  }
  // The move runs only after the temporary is fully written and closed; any earlier failure
  // returns before it and leaves path untouched.
  if (!platform::MoveFile(temp, path, true)) {
    LOG_ERRO(L"[CTaskMetaFile::Save]替换错误 %d:%d %s", 1, platform::GetLastError(), path);
    return false;
  }
  return true;
}
