// mini_fetch: downloads one file with the installer's download engine, from the command line.
// It runs the engine on the main loop until the task ends, shows progress once a second,
// checks the MD5 when asked and keeps the engine's resume files, so running it again with the
// same arguments continues an interrupted download.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include "core/error_pair.h"
#include "core/md5.h"
#include "download/download_module.h"
#include "download/size_text.h"
#include "http/http_mgr.h"
#include "platform/clock.h"
#include "platform/message_loop.h"
#include "platform/text.h"
#include "platform/world.h"
#include "thread/main_thread_task.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitDownloadFailed = 1;
constexpr int kExitDigestMismatch = 2;
constexpr int kExitUsage = 64;
// The HTTP schedulers' timer period (inactivity and retry release checks).
constexpr uint32_t kSchedulerTickMs = 500;
constexpr int kBarWidth = 30;
// Environment variable for tests: a factor (at least 1) by which the engine's clock runs fast.
constexpr char kTimeScaleVariable[] = "MINI_FETCH_TIME_SCALE";

const char kUsage[] =
    "usage: mini_fetch --url URL --size BYTES --out PATH [--md5 HEX] [--ip-list A;B;...]\n"
    "                  [--cdn-host HOST] [--cdn-min-speed BYTES_PER_SECOND]\n";

struct Options {
  std::string url, out, md5, ip_list, cdn_host;
  int64_t size = -1;
  int64_t cdn_min_speed = 0;
};

struct Outcome {
  bool done = false;
  ErrorPair result;
};

bool ParseInt(const char* text, int64_t* out) {
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < 0) return false;
  *out = v;
  return true;
}

std::optional<Options> ParseArgs(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string flag = argv[i];
    if (i + 1 >= argc) return std::nullopt;
    const char* value = argv[++i];
    if (flag == "--url") o.url = value;
    else if (flag == "--out") o.out = value;
    else if (flag == "--md5") o.md5 = value;
    else if (flag == "--ip-list") o.ip_list = value;
    else if (flag == "--cdn-host") o.cdn_host = value;
    else if (flag == "--size") {
      if (!ParseInt(value, &o.size)) return std::nullopt;
    } else if (flag == "--cdn-min-speed") {
      if (!ParseInt(value, &o.cdn_min_speed)) return std::nullopt;
    } else return std::nullopt;
  }
  if (o.url.empty() || o.out.empty() || o.size < 0) return std::nullopt;
  if (!o.md5.empty()) {
    if (o.md5.size() != MD5::kHexChars) return std::nullopt;
    for (char& c : o.md5) {
      c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (!std::isxdigit(static_cast<unsigned char>(c))) return std::nullopt;
    }
  }
  return o;
}

void OnProgress(uintptr_t user, int64_t total, int64_t completed, int32_t speed) {
  const bool tty = user != 0;
  const int percent = total > 0 ? static_cast<int>(completed * 100 / total) : 100;
  const std::string done = platform::WideToUtf8(download::SizeText(completed));
  const std::string all = platform::WideToUtf8(download::SizeText(total));
  const std::string rate = platform::WideToUtf8(download::SizeText(speed));
  if (tty) {
    const int filled = total > 0 ? static_cast<int>(completed * kBarWidth / total) : kBarWidth;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(kBarWidth, '.');
    std::printf("\r[%s] %3d%% %s/%s %s/s   ", bar.c_str(), percent, done.c_str(), all.c_str(),
                rate.c_str());
  } else {
    std::printf("%d%% %lld/%lld bytes %s/s\n", percent, static_cast<long long>(completed),
                static_cast<long long>(total), rate.c_str());
  }
  std::fflush(stdout);
}

Outcome g_outcome;

void OnComplete(uintptr_t user, ErrorPair result) {
  g_outcome = {true, result};
  platform::PostQuitMessage(0);
}

std::string FileMd5(const std::string& host_path) {
  FILE* file = std::fopen(host_path.c_str(), "rb");
  if (file == nullptr) return "";
  MD5 digest(file);
  return digest.finalized() ? digest.hex_digest() : "";
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = ParseArgs(argc, argv);
  if (!options) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  std::string host_out = options->out;
  if (!host_out.empty() && host_out[0] != '/') {
    char cwd[4096];
    if (getcwd(cwd, sizeof cwd) != nullptr) host_out = std::string(cwd) + "/" + host_out;
  }
  const std::wstring windows_out = platform::ToWindowsPath(host_out);
  if (windows_out.empty()) {
    std::fprintf(stderr, "mini_fetch: %s is not reachable through any drive\n", host_out.c_str());
    return kExitUsage;
  }

  // Soak and chaos runs speed up the engine's clock (its waits of seconds) by this factor.
  if (const char* scale = std::getenv(kTimeScaleVariable); scale != nullptr && *scale != '\0') {
    const double factor = std::strtod(scale, nullptr);
    if (factor >= 1.0) platform::SetTimeScaleForTesting(factor);
  }
  InitMainThreadTasks();
  InitDownloadModule();
  uint32_t scheduler_tick = 0;
  const uintptr_t scheduler_timer =
      platform::SetTimer(nullptr, 0, kSchedulerTickMs, [&scheduler_tick](uintptr_t) {
        HttpSchedulersOnTimer(scheduler_tick++, DownloadHttpMgr(), nullptr);
      });

  DownloadRequest request;
  request.url = platform::Utf8ToWide(options->url);
  request.ip_list = platform::Utf8ToWide(options->ip_list);
  request.cdn_host = platform::Utf8ToWide(options->cdn_host);
  request.cdn_min_speed = options->cdn_min_speed;
  request.full_name = windows_out;
  // The hash keys the resume metadata: the digest when known, else the URL and size.
  request.hash = platform::Utf8ToWide(
      options->md5.empty() ? Md5Hex(options->url + "#" + std::to_string(options->size))
                           : options->md5);
  request.size = options->size;
  request.user = isatty(STDOUT_FILENO) ? 1 : 0;
  request.progress = OnProgress;
  request.completion = OnComplete;
  AddDownloadFile(request);
  if (!g_outcome.done) platform::RunMessageLoop();

  platform::KillTimer(nullptr, scheduler_timer);
  UninitDownloadModule();
  ShutdownMainThreadTasks();
  if (request.user != 0) std::printf("\n");

  if (!g_outcome.result.ok()) {
    std::fprintf(stderr, "mini_fetch: download failed: error pair (%d, %d)\n", g_outcome.result.et,
                 g_outcome.result.ec);
    return kExitDownloadFailed;
  }
  if (!options->md5.empty()) {
    const std::string actual = FileMd5(host_out);
    if (actual != options->md5) {
      std::fprintf(stderr, "mini_fetch: digest mismatch: expected %s, got %s\n",
                   options->md5.c_str(), actual.empty() ? "(unreadable)" : actual.c_str());
      // A wrong file left under its name would count as complete on the next run (the engine
      // compares the size only): remove it so that the next run downloads it again.
      if (std::remove(host_out.c_str()) != 0 && errno != ENOENT) {
        std::fprintf(stderr, "mini_fetch: cannot remove %s: %s\n", host_out.c_str(),
                     std::strerror(errno));
      }
      return kExitDigestMismatch;
    }
  }
  std::printf("mini_fetch: %s complete (%lld bytes)\n", host_out.c_str(),
              static_cast<long long>(options->size));
  return kExitOk;
}
