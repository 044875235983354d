// The download engine's front door: start and stop the engine, add and cancel downloads.
// Called by the application start-up and the update module; main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "core/error_pair.h"

class CHttpMgr;
class CCurlWorkshop;

// Progress of a running task once a second: expected size, bytes present, summed speed.
using ProgressCallback = void (*)(uintptr_t user, int64_t total, int64_t completed, int32_t speed);
// The end of a task that ended by itself: (0, 0), (3, 809), (3, 6) or (rename error, 0).
using CompletionCallback = void (*)(uintptr_t user, ErrorPair result);

struct DownloadRequest {
  std::wstring url;           // the package URL (the domain source)
  std::wstring ip_list;       // addresses of the package host, ';'-separated; may be empty
  std::wstring cdn_host;      // fallback CDN host; empty disables the fallback
  int64_t cdn_min_speed = 0;  // bytes per second below which the CDN is brought in
  std::wstring full_name;     // Windows path of the file to produce
  std::wstring hash;          // expected MD5 in hex; also the task's routing key
  int64_t size = 0;           // expected size in bytes
  std::string log_info;       // JSON text of extra download-log fields; may be empty
  uintptr_t user = 0;
  ProgressCallback progress = nullptr;
  CompletionCallback completion = nullptr;
};

// Creates the engine's own transfer engine and scheduler (limit 10) and starts the one-second
// task timer. Returns true.
bool InitDownloadModule();
// Stops the timer, then the transfer engine (joining its thread) and the scheduler. Tasks
// still queued are neither stopped nor destroyed. Returns true.
bool UninitDownloadModule();
// Queues and starts a task for the request unless a task for the same full name runs.
// A task that ends at once calls its completion callback before this returns. Returns true.
bool AddDownloadFile(const DownloadRequest& request);
// Stops the task for full_name, saving its resume metadata, and destroys it without calling
// its completion callback. url is not used. Returns true.
bool CancelDownloadFile(const std::wstring& url, const std::wstring& full_name);

// The download engine's scheduler and transfer engine; null outside Init/Uninit.
CHttpMgr* DownloadHttpMgr();
CCurlWorkshop* DownloadHttpEngine();
