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
  path_ = path;
  value_ = ProtoValue();
  CFileEx file;
  CFileExException open_error;
  if (!file.Open(path_, kLoadMode, &open_error)) {
    LOG_ERRO(L"[CTaskMetaFile::LoadFile]打开错误 %d:%d %s", 1, open_error.code(), path_);
    error_type_ = 1;
    error_code_ = open_error.code();
    return false;
  }
  std::string bytes;
  try {
    const uint64_t size = file.GetLength();
    if (size == 0 || size > kMaxMetaBytes) {
      LOG_ERRO(L"下载配置文件没有内容 %s", path_);
      file.Abort();
      return false;
    }
    file.Seek(0, CFileEx::begin);
    bytes.resize(size);
    size_t got = 0;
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
  if (bytes.empty()) {
    LOG_ERRO(L"下载配置Read失败 %s %d ", path_, platform::GetLastError());
    return true;
  }
  // A value that does not decode whole (cut off, damaged) is dropped rather than half-used.
  ProtoValue decoded;
  if (DecodeProtoValue(decoded, bytes)) value_ = std::move(decoded);
  return true;
}

bool CTaskMetaFile::Save() {
  if ((value_.kind() != ProtoValue::kArray && value_.kind() != ProtoValue::kObject) ||
      value_.size() == 0) {
    return false;
  }
  const std::wstring temp = path_ + L".mbk";
  std::string encoded;
  if (!EncodeProtoValue(value_, encoded) || encoded.empty()) return false;
  CFileEx file;
  CFileExException open_error;
  if (!file.Open(temp, kSaveMode, &open_error)) {
    LOG_ERRO(L"[CTaskMetaFile::Save]打开错误 %d:%d %s", 1, open_error.code(), temp);
    error_type_ = 1;
    error_code_ = open_error.code();
    return false;
  }
  try {
    // A longer temporary left by an interrupted save must not keep a stale tail.
    file.SetLength(0);
    file.Seek(0, CFileEx::begin);
    file.Write(encoded.data(), static_cast<uint32_t>(encoded.size()));
    file.Close();
  } catch (const CFileExException& e) {
    LOG_ERRO(L"[CTaskMetaFile::Save]写入错误 %d:%d %s", 1, e.code(), temp);
    file.Abort();
    return false;
  }
  if (!platform::MoveFile(temp, path_, true)) {
    LOG_ERRO(L"[CTaskMetaFile::Save]替换错误 %d:%d %s", 1, platform::GetLastError(), path_);
    return false;
  }
  return true;
}
