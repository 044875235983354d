// mini_http: runs one HTTP command (GET, or POST with --post) through the general scheduler and
// transfer engine with the program's retry and fallback order, prints the response body on
// standard output and "et ec" on standard error. Exit status 0 only for (0, 0), 1 for any other
// outcome, 2 for a usage error.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "http/http_command.h"
#include "http/http_mgr.h"
#include "http/http_pair.h"
#include "platform/message_loop.h"
#include "platform/text.h"
#include "thread/main_thread_task.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
// The application's scheduler timer.
constexpr uint32_t kSchedulerTimerMs = 500;
constexpr uintptr_t kSchedulerTimerId = 1;

struct Outcome {
  std::string body;
  ErrorPair result{kEtUser, -1};
};

// The one command's outcome (a POST carries no user data, so it is kept here).
Outcome g_outcome;

void OnComplete(void* /*user_data*/, const std::string& body, ErrorPair result) {
  g_outcome.body = body;
  g_outcome.result = result;
  platform::PostQuitMessage(0);
}

int Usage() {
  std::fprintf(
      stderr,
      "usage: mini_http [--post BODY] [--header LINE]... [--backup URLS] [--ips LIST] URL\n"
      "  URLS and LIST are \";\"-separated. Prints the body on stdout, \"et ec\" on stderr.\n");
  return kExitUsage;
}

}  // namespace

int main(int argc, char** argv) {
  std::string url, backups, ips, post_body;
  bool post = false;
  std::vector<std::string> headers;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (std::strcmp(arg, "--post") == 0 && has_value) {
      post = true;
      post_body = argv[++i];
    } else if (std::strcmp(arg, "--backup") == 0 && has_value) {
      backups = argv[++i];
    } else if (std::strcmp(arg, "--ips") == 0 && has_value) {
      ips = argv[++i];
    } else if (std::strcmp(arg, "--header") == 0 && has_value) {
      headers.emplace_back(argv[++i]);
    } else if (arg[0] == '-' || !url.empty()) {
      return Usage();
    } else {
      url = arg;
    }
  }
  if (url.empty() || (post && (!backups.empty() || !ips.empty()))) return Usage();

  InitMainThreadTasks();
  if (!InitGeneralHttp()) {
    std::fprintf(stderr, "mini_http: the transfer engine did not start\n");
    return kExitFailed;
  }
  uint32_t tick = 0;
  platform::SetTimer(nullptr, kSchedulerTimerId, kSchedulerTimerMs, [&tick](uintptr_t) {
    HttpSchedulersOnTimer(tick++, nullptr, GeneralHttpMgr());
  });

  int status = kExitFailed;
  {
    CHttpCommand command;
    command.mutable_options().header_lines = headers;
    const std::wstring wide_url = platform::Utf8ToWide(url);
    bool submitted = false;
    if (post) {
      submitted = command.Post(post_body, wide_url, OnComplete);
    } else {
      submitted = command.Get(wide_url, platform::Utf8ToWide(backups), platform::Utf8ToWide(ips),
                              OnComplete, nullptr);
    }
    if (submitted) {
      platform::RunMessageLoop();
    } else {
      std::fprintf(stderr, "mini_http: the request was not accepted\n");
    }
  }
  platform::KillTimer(nullptr, kSchedulerTimerId);
  UninitGeneralHttp();
  ShutdownMainThreadTasks();

  std::fwrite(g_outcome.body.data(), 1, g_outcome.body.size(), stdout);
  std::fflush(stdout);
  std::fprintf(stderr, "%d %d\n", g_outcome.result.et, g_outcome.result.ec);
  if (g_outcome.result.ok()) status = kExitOk;
  return status;
}
