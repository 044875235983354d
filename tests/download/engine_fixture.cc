/*
 * Implements the fixture's setup and teardown and its request helpers. SetUp makes drive D, starts
 * main-thread tasks and the download module, then a 500 ms timer that drives the HTTP schedulers;
 * TearDown cancels each queued task, then undoes the rest. Add routes both callbacks to a Result
 * through the request's user value, and Run spins the loop until that Result is done.
 */
#include "tests/download/engine_fixture.h"

#include "core/md5.h"
#include "download/download_task.h"
#include "download/download_task_queue.h"
#include "http/http_mgr.h"
#include "platform/clock.h"
#include "platform/message_loop.h"
#include "platform/text.h"
#include "thread/main_thread_task.h"
#include "util/size_format.h"

namespace dltest {
namespace {

void OnProgress(uintptr_t user, int64_t total, int64_t completed, int32_t) {
  // user is the Result address that Add stored in request.user.
  auto* r = reinterpret_cast<Result*>(user);
  ++r->progress_calls;
  r->last_total = total;
  r->last_completed = completed;
}

void OnComplete(uintptr_t user, ErrorPair result) {
  auto* r = reinterpret_cast<Result*>(user);
  r->done = true;
  r->et = result.et;
  r->ec = result.ec;
}

}  // namespace

void EngineTest::SetUp() {
  // The task's size texts are the first of the run, as in the program, whatever ran before.
  util::ResetSizeFormatForTesting();
  downloads_ = world_.MakeDrive('d');
  InitMainThreadTasks();
  InitDownloadModule();
  scheduler_timer_ = platform::SetTimer(nullptr, 0, 500, [this](uintptr_t) {
    // The tick passed starts at 0 and grows by one per firing.
    HttpSchedulersOnTimer(scheduler_tick_++, DownloadHttpMgr(), nullptr);
  });
}

void EngineTest::TearDown() {
  CDownloadTaskQueue* queue = CDownloadTaskQueue::GetInstance();
  // The loop ends only once each cancel takes its task out of the queue.
  while (!queue->tasks().empty()) {
    CDownloadTask* task = queue->tasks().front().get();
    CancelDownloadFile(task->url(), task->FullName());
  }
  queue->ClearForTesting();
  platform::KillTimer(nullptr, scheduler_timer_);
  UninitDownloadModule();
  ShutdownMainThreadTasks();
  platform::SetTimeScaleForTesting(1.0);
}

std::wstring EngineTest::WindowsPath(const std::string& name) const {
  // For example "a.kxdt" becomes L"D:\\a.kxdt", on the drive SetUp made.
  return L"D:\\" + platform::Utf8ToWide(name);
}

DownloadRequest EngineTest::Request(const std::string& url, const std::string& name,
                                    int64_t size) const {
  DownloadRequest r;
  r.url = platform::Utf8ToWide(url);
  r.full_name = WindowsPath(name);
  r.size = size;
  // For name "pkg" and size 10 this is the MD5 of "pkg#10", so the same request always gets the
  // same hash.
  r.hash = platform::Utf8ToWide(Md5Hex(name + "#" + std::to_string(size)));
  return r;
}

void EngineTest::Add(DownloadRequest request, Result* result) {
  request.user = reinterpret_cast<uintptr_t>(result);
  request.progress = OnProgress;
  request.completion = OnComplete;
  AddDownloadFile(request);
}

Result EngineTest::Run(DownloadRequest request, uint32_t timeout_ms) {
  Result result;
  Add(std::move(request), &result);
  platform::RunUntilForTesting([&result] { return result.done; }, timeout_ms);
  return result;
}

}  // namespace dltest
