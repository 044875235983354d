/*
 * Writes log lines as records to one file, opened by Open or OpenHostPath and closed by Close or
 * the destructor. open_ mirrors whether file_ is set, so the lock-free IsEnabled check can drop
 * lines early. Write turns each line into a UTF-16LE record, enciphers it and flushes it at once.
 */
#include "logger/file_logger.h"

#include <cstring>
#include <optional>

#include "logger/tea_cipher.h"
#include "platform/text.h"
#include "platform/world.h"

namespace {

constexpr size_t kLengthPrefixBytes = 4;

}  // namespace

FileLogger::FileLogger() = default;

FileLogger::~FileLogger() {
  std::lock_guard<std::mutex> lock(mutex_);
  CloseLocked();
}

bool FileLogger::Open(std::wstring_view path) {
  const std::optional<std::string> host = platform::ToHostPath(path);
  std::lock_guard<std::mutex> lock(mutex_);
  CloseLocked();
  // A path that cannot be converted still closes the current file and returns false.
  if (!host) return false;
  return OpenLocked(*host);
}

bool FileLogger::OpenHostPath(const std::string& host_path) {
  std::lock_guard<std::mutex> lock(mutex_);
  CloseLocked();
  return OpenLocked(host_path);
}

void FileLogger::Close() {
  std::lock_guard<std::mutex> lock(mutex_);
  CloseLocked();
}

bool FileLogger::OpenLocked(const std::string& host_path) {
  file_ = std::fopen(host_path.c_str(), "wb");
  open_.store(file_ != nullptr, std::memory_order_release);
  return file_ != nullptr;
}

void FileLogger::CloseLocked() {
  if (!file_) return;
  // Cleared before closing so that callers checking without the lock stop sending lines.
  open_.store(false, std::memory_order_release);
  std::fflush(file_);
  std::fclose(file_);
  file_ = nullptr;
}

bool FileLogger::IsEnabled() { return HasOptions() && open_.load(std::memory_order_acquire); }

void FileLogger::Write(std::wstring& line) {
  if (!IsEnabled() || !file_) return;
  // Room for the length prefix and the longest UTF-16 form (two units per character).
  std::string record(kLengthPrefixBytes + 4 * line.size(), '\0');
  auto* bytes = reinterpret_cast<uint8_t*>(record.data());
  const size_t n = platform::WriteUtf16le(line, bytes + kLengthPrefixBytes);
  TeaEncipherWholeBlocks(bytes + kLengthPrefixBytes, n);
  // The prefix counts the bytes after it, little-endian. For example, a 10-unit line gives n = 20
  // and a prefix of 14 00 00 00, with bytes 0..15 enciphered and the last 4 left plain.
  const uint32_t length = static_cast<uint32_t>(n);
  bytes[0] = static_cast<uint8_t>(length);
  bytes[1] = static_cast<uint8_t>(length >> 8);
  bytes[2] = static_cast<uint8_t>(length >> 16);
  bytes[3] = static_cast<uint8_t>(length >> 24);
  // Write errors are ignored: the next line is written as usual.
  std::fwrite(bytes, 1, kLengthPrefixBytes + n, file_);
  std::fflush(file_);
}
