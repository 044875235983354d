// The process-wide loggers and how long they live.
//
// Every other layer logs, from any thread and from destructors too: a service that stops a
// worker at exit (the diagnostics thread, the download queue) may log while the process is
// already destroying its statics, and so may the worker it joins. So the loggers must be the
// first process-wide objects built and the last destroyed. Each is a function-local static (built
// once, thread-safely, destroyed at exit in reverse order of construction), and this file builds
// all three while the program starts, before main: anything built later, every singleton of
// the layers above included, is destroyed before them, so its last log lines still reach the
// log file. This file is always linked, since every log statement calls GetInstance.
//
// The loggers do not use CSingleton: it belongs to the thread layer, which itself logs.
#include "logger/console_logger.h"
#include "logger/file_logger.h"
#include "logger/trace_logger.h"

FileLogger* FileLogger::GetInstance() {
  static FileLogger instance;
  return &instance;
}

TraceLogger* TraceLogger::GetInstance() {
  static TraceLogger instance;
  return &instance;
}

ConsoleLogger* ConsoleLogger::GetInstance() {
  static ConsoleLogger instance;
  return &instance;
}

namespace {

// Builds the loggers during static initialisation (see the top of this file).
struct BuildLoggersAtStart {
  BuildLoggersAtStart() {
    FileLogger::GetInstance();
    TraceLogger::GetInstance();
    ConsoleLogger::GetInstance();
  }
};
const BuildLoggersAtStart kBuildLoggersAtStart;

}  // namespace
