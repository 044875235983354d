/*
 * Writes each line to stdout as UTF-8 and flushes it at once. Write checks IsEnabled again because
 * SetEnabled(false) takes no lock.
 */
#include "logger/console_logger.h"

#include <cstdio>

#include "platform/text.h"

ConsoleLogger::ConsoleLogger() = default;

ConsoleLogger::~ConsoleLogger() = default;

bool ConsoleLogger::IsEnabled() { return HasOptions() && enabled_.load(); }

void ConsoleLogger::Write(std::wstring& line) {
  if (!IsEnabled()) return;
  const std::string utf8 = platform::WideToUtf8(line);
  std::fwrite(utf8.data(), 1, utf8.size(), stdout);
  std::fflush(stdout);
}
