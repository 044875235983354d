// The line builder shared by the three loggers: level tag, local time and tick count, process
// and thread id, optional source location, the formatted message and CR LF. Subclasses only
// supply the sink. Any thread may log; one lock per logger keeps every line whole.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "logger/log_options.h"
#include "platform/format.h"

enum LogLevel : int { LOG_LEVEL_INFO = 0, LOG_LEVEL_WARN = 1, LOG_LEVEL_ERRO = 2 };

class BaseLogger {
 public:
  BaseLogger();
  virtual ~BaseLogger();
  BaseLogger(const BaseLogger&) = delete;
  BaseLogger& operator=(const BaseLogger&) = delete;

  // Formats |format| with |args| and writes one line without source location. Never fails.
  template <class... A>
  void Log(int level, std::wstring_view format, const A&... args) {
    if (!IsEnabled()) return;
    Emit(level, nullptr, 0, platform::FormatW(format, args...));
  }
  // The same with the source location "[file:line]" in front of the message.
  template <class... A>
  void LogAt(int level, int line, std::wstring_view file, std::wstring_view format,
             const A&... args) {
    if (!IsEnabled()) return;
    Emit(level, &file, line, platform::FormatW(format, args...));
  }
  // |text| is the format: a text that may contain '%' must go through Log(level, L"%s", text).
  void Info(std::wstring_view text) { Log(LOG_LEVEL_INFO, text); }
  void Error(std::wstring_view text) { Log(LOG_LEVEL_ERRO, text); }

  // Replaces the options (null: the logger writes nothing).
  void SetOptions(std::unique_ptr<LogOptions> options);

 protected:
  // Delivers one finished line. Called with the logger's lock held; may modify the line's
  // buffer (the file logger enciphers it in place).
  virtual void Write(std::wstring& line) = 0;
  // Whether the sink takes lines. Must be cheap and callable from any thread without the lock.
  virtual bool IsEnabled() = 0;
  bool HasOptions() const { return has_options_.load(std::memory_order_acquire); }

  // Serialises line building, writing and the sink's state changes.
  std::mutex mutex_;

 private:
  void Emit(int level, const std::wstring_view* file, int line, const std::wstring& message);

  std::unique_ptr<LogOptions> options_;  // guarded by mutex_
  std::atomic<bool> has_options_{false};
};
