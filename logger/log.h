// The log statement: LOG_INFO / LOG_WARN / LOG_ERRO (wide format literal, then its arguments)
// write the line to the log file with the source file and line, then to the debugger trace
// without them. Any thread.
#pragma once

#include <string_view>

#include "logger/file_logger.h"
#include "logger/trace_logger.h"

namespace md_log {

// One log statement: the file logger with the source location, then the trace logger.
template <class... A>
inline void Statement(int level, int line, std::wstring_view file, std::wstring_view format,
                      const A&... args) {
  FileLogger::GetInstance()->LogAt(level, line, file, format, args...);
  TraceLogger::GetInstance()->Log(level, format, args...);
}

}  // namespace md_log

#define MD_LOG_STATEMENT(level, format, ...) \
  ::md_log::Statement((level), __LINE__, L"" __FILE__, (format)__VA_OPT__(, ) __VA_ARGS__)

#define LOG_INFO(format, ...) MD_LOG_STATEMENT(LOG_LEVEL_INFO, format __VA_OPT__(, ) __VA_ARGS__)
#define LOG_WARN(format, ...) MD_LOG_STATEMENT(LOG_LEVEL_WARN, format __VA_OPT__(, ) __VA_ARGS__)
#define LOG_ERRO(format, ...) MD_LOG_STATEMENT(LOG_LEVEL_ERRO, format __VA_OPT__(, ) __VA_ARGS__)
