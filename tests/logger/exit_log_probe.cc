// A program that logs while its statics are destroyed: a process-wide object built before the
// log file is opened, as a service of the layers above the logger would be, logs from its
// destructor at exit. Usage: logger_exit_probe HOST_PATH_OF_LOG_FILE.
#include "logger/file_logger.h"
#include "logger/log.h"

namespace {

struct LogsAtExit {
  ~LogsAtExit() { LOG_INFO(L"closing %d", 7); }
};

LogsAtExit* Service() {
  static LogsAtExit service;
  return &service;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  Service();
  if (!FileLogger::GetInstance()->OpenHostPath(argv[1])) return 1;
  LOG_INFO(L"running");
  return 0;
}
