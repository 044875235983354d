/*
 * Builds each log line under the logger's lock. Log and LogAt format the message, and Emit adds
 * the enabled prefix parts in a fixed order (level tag, time and tick, pid, tid, source location)
 * before handing the finished line to the subclass's Write. SetOptions swaps the options under the
 * same lock and publishes whether any are set, for the lock-free HasOptions check.
 */
#include "logger/base_logger.h"

#include "platform/clock.h"

namespace {

// Limits of the prefix parts, in wide characters including the terminating NUL: a part that
// does not fit is left out.
constexpr size_t kLocationPartLimit = 2048;

// Indexed by LogLevel; a level outside 0..2 gets no tag.
constexpr const wchar_t* kLevelTags[] = {L"[INFO]", L"[WARN]", L"[ERRO]"};

// Appends |value| in decimal, zero-padded to |width| digits.
void AppendDecimal(std::wstring& out, uint64_t value, int width = 0) {
  wchar_t digits[24];
  int n = 0;
  do {
    digits[n++] = static_cast<wchar_t>(L'0' + value % 10);
    value /= 10;
  } while (value);
  while (n < width) digits[n++] = L'0';
  while (n) out.push_back(digits[--n]);
}

void AppendSigned(std::wstring& out, int64_t value) {
  if (value < 0) {
    out.push_back(L'-');
    // Negated as -(value+1)+1 so that INT64_MIN does not overflow; for example, -5 gives 4 + 1 =
    // 5.
    AppendDecimal(out, static_cast<uint64_t>(-(value + 1)) + 1);
    return;
  }
  AppendDecimal(out, static_cast<uint64_t>(value));
}

}  // namespace

BaseLogger::BaseLogger() : options_(std::make_unique<LogOptions>()), has_options_(true) {}

BaseLogger::~BaseLogger() = default;

void BaseLogger::SetOptions(std::unique_ptr<LogOptions> options) {
  std::lock_guard<std::mutex> lock(mutex_);
  options_ = std::move(options);
  has_options_.store(options_ != nullptr, std::memory_order_release);
}

void BaseLogger::Emit(int level, const std::wstring_view* file, int line,
                      const std::wstring& message) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Checked again under the lock, because the sink can close between Log's unlocked check and this
  // point.
  if (!options_ || !IsEnabled()) return;
  // The default flags of 0xFFFFFFFF turn every prefix part on.
  const uint32_t flags = options_->flags;

  std::wstring out;
  out.reserve(96 + (file ? file->size() : 0) + message.size());
  if (level >= LOG_LEVEL_INFO && level <= LOG_LEVEL_ERRO) out += kLevelTags[level];

  if (flags & LOG_TIMESTAMP) {
    const platform::SystemTime t = platform::GetLocalTime();
    out.push_back(L'[');
    AppendDecimal(out, t.wYear, 4);
    out.push_back(L'-');
    AppendDecimal(out, t.wMonth, 2);
    out.push_back(L'-');
    AppendDecimal(out, t.wDay, 2);
    out.push_back(L' ');
    AppendDecimal(out, t.wHour, 2);
    out.push_back(L':');
    AppendDecimal(out, t.wMinute, 2);
    out.push_back(L':');
    AppendDecimal(out, t.wSecond, 2);
    out += L"][tick:";
    AppendDecimal(out, platform::GetTickCount());
    out.push_back(L']');
  }
  if (flags & LOG_PID) {
    out += L"[pid:";
    AppendSigned(out, static_cast<int32_t>(platform::GetCurrentProcessId()));
    out.push_back(L']');
  }
  if (flags & LOG_TID) {
    out += L"[tid:";
    AppendSigned(out, static_cast<int32_t>(platform::GetCurrentThreadId()));
    out.push_back(L']');
  }
  if (file) {
    std::wstring location;
    location.reserve(file->size() + 16);
    location.push_back(L'[');
    location.append(*file);
    location.push_back(L':');
    AppendSigned(location, line);
    location.push_back(L']');
    // A location of kLocationPartLimit characters or more is dropped whole, while the message is
    // still written.
    if (location.size() < kLocationPartLimit) out += location;
  }
  out += message;
  if (options_->newline) out += L"\r\n";
  Write(out);
}
