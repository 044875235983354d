#include "thread/main_thread_check.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

namespace {

std::atomic<std::thread::id>& MainThreadId() {
  static std::atomic<std::thread::id> id;
  return id;
}

// Static initialisation runs on the process's first thread, before main and before any thread
// the program starts; recording it here needs no call from each program's main.
[[maybe_unused]] const bool g_main_thread_recorded = (RecordMainThread(), true);

}  // namespace

void RecordMainThread() { MainThreadId().store(std::this_thread::get_id()); }

bool IsOnMainThread() {
  const std::thread::id main = MainThreadId().load();
  return main == std::thread::id() || main == std::this_thread::get_id();
}

void CheckMainThread(const char* function, const char* file, int line) {
  if (IsOnMainThread()) return;
  std::fprintf(stderr, "%s (%s:%d) is main thread only, called on another thread\n", function, file,
               line);
  std::fflush(stderr);
  std::abort();
}
