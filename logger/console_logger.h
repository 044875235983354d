// Log lines to the process's standard output. Created switched off. Process-wide
// (GetInstance); any thread.
#pragma once

#include <string>

#include "logger/base_logger.h"

class ConsoleLogger : public BaseLogger {
 public:
  // The process-wide console logger; lives as long as the file logger.
  static ConsoleLogger* GetInstance();

  ConsoleLogger();
  ~ConsoleLogger() override;

  void SetEnabled(bool enabled) { enabled_.store(enabled); }

 protected:
  void Write(std::wstring& line) override;
  bool IsEnabled() override;

 private:
  std::atomic<bool> enabled_{false};
};
