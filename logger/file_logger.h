// The run's log file: each line becomes a length-prefixed record whose whole 8-byte blocks are
// enciphered, flushed at once. Closed until Open succeeds; closed loggers drop lines.
// Process-wide (GetInstance; logger_instances.cc says how long it lives); any thread may log,
// Open/Close take the logger's lock.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "logger/base_logger.h"

class FileLogger : public BaseLogger {
 public:
  // The process-wide file logger, built while the program starts and destroyed after every
  // other process-wide service.
  static FileLogger* GetInstance();

  FileLogger();
  ~FileLogger() override;

  // Closes any open file, then creates or truncates the file at the Windows path |path|.
  // Returns whether a file is open now.
  bool Open(std::wstring_view path);
  // The same for a host path.
  bool OpenHostPath(const std::string& host_path);
  // Flushes and closes the file; later lines are dropped.
  void Close();

 protected:
  void Write(std::wstring& line) override;
  bool IsEnabled() override;

 private:
  bool OpenLocked(const std::string& host_path);
  void CloseLocked();

  FILE* file_ = nullptr;  // guarded by mutex_
  std::atomic<bool> open_{false};
};
