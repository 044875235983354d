// Log lines to the process's standard output. Created switched off. Process-wide
// (CSingleton); any thread.
#pragma once

#include <string>

#include "logger/base_logger.h"
#include "thread/singleton.h"

class ConsoleLogger : public BaseLogger, public CSingleton<ConsoleLogger> {
 public:
  ConsoleLogger();
  ~ConsoleLogger() override;

  void SetEnabled(bool enabled) { enabled_.store(enabled); }

 protected:
  void Write(std::wstring& line) override;
  bool IsEnabled() override;

 private:
  std::atomic<bool> enabled_{false};
};
