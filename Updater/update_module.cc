/*
 * Fetches the remote install configuration over HTTP, reads the package settings out of it and
 * queues the package download in the download engine, reporting each stage to the listener.
 * Callbacks from the HTTP and download components carry only the module's window handle; they find
 * the module through `g_modules` and post a message to that window, and `WindowProc` turns each
 * message into `OnConfigDone`, `OnProgress` or `OnDownloadDone`. `CreateMessageWindow` must run
 * before `FetchConfig`, because the window handle is the request context. The configuration text
 * passes through `response_` and a temporary UTF-16 INI copy into the package fields, which
 * `QueueDownload` copies into the request. `Stop` removes the map entry before destroying the
 * window, so later callbacks find no module.
 */
#include "Updater/update_module.h"

#include <ctime>
#include <map>
#include <mutex>

#include <json/writer.h>

#include "Updater/game_event_listener.h"
#include "core/exception.h"
#include "core/file_ex.h"
#include "download/download_constants.h"
#include "download/download_module.h"
#include "http/http_command.h"
#include "http/network_table.h"
#include "logger/console_logger.h"
#include "logger/log.h"
#include "platform/file.h"
#include "platform/format.h"
#include "platform/last_error.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "thread/main_thread_check.h"
#include "util/deployment.h"
#include "util/file_util.h"
#include "util/path_util.h"
#include "util/process_util.h"
#include "util/text_util.h"

namespace {

// `%d` takes the process-wide counter, so the first module's name ends in 1 and the next one's in
// 2.
constexpr const wchar_t* kClassNameFormat = L"_UPDATE_MODULE_HELPER_WINDOW_KELMO%d";
// `%s` is the download directory and `%d` the current time in seconds truncated to 32 bits;
// `ReadConfiguration` deletes the file after reading it.
constexpr const wchar_t* kLocalCopyFormat = L"%s\\qvinstall_%d.ini";
// The release path is used for the release channel and any unknown channel; the two test paths are
// used for channels 1 and 2.
constexpr const wchar_t* kReleasePath = L"/kxminiinstall.txt";
constexpr const wchar_t* kTestPath = L"/test/kxinstall_public.txt";
constexpr const wchar_t* kSecondTestPath = L"/test/kxinstall_public_test.txt";
constexpr const wchar_t* kInstallSection = L"Install";
constexpr const char* kRequestGame = "QV_mini_downloader";
constexpr int kRequestType = 2;
// Written first to mark the local copy as UTF-16 little-endian, the encoding of the text that
// follows it.
constexpr uint8_t kUtf16Bom[] = {0xFF, 0xFE};
// Together with `kEtSys`, this is the only failure that makes `OnDownloadDone` restart the
// download under the retry suffix.
constexpr int32_t kAccessDenied = 5;

// The process-wide class counter; incremented before use, so the first module uses 1.
uint32_t g_class_counter = 0;

// Null selects `util::KillProcessesByName`; a non-null value replaces it after a successful
// download.
int (*g_installer_stopper)(std::wstring_view file_name) = nullptr;

// Which module a message window belongs to: the callbacks of other components carry only the
// window handle, and may outlive the module.
std::mutex g_modules_lock;  // guards g_modules
// Entries are added only by a successful `CreateMessageWindow` and removed by `Stop`, so a null or
// destroyed handle is never found.
std::map<platform::WindowHandle, CUpdateModule*> g_modules;

// Returns null for a window that `Stop` has already erased, so callbacks that arrive late drop
// their results.
CUpdateModule* ModuleOf(platform::WindowHandle window) {
  std::lock_guard<std::mutex> hold(g_modules_lock);
  const auto it = g_modules.find(window);
  return it == g_modules.end() ? nullptr : it->second;
}

// A result travels in a posted message as the error type in wparam and the code in lparam.
uintptr_t PackInt(int32_t value) { return static_cast<uintptr_t>(static_cast<uint32_t>(value)); }
// Reverses `PackInt` through the same 32-bit width, so -1 travels as 0xFFFFFFFF and comes back as
// -1.
int32_t UnpackInt(uintptr_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }
// The code travels in the signed lparam and needs only a narrowing cast.
ErrorPair UnpackResult(uintptr_t wparam, intptr_t lparam) {
  return ErrorPair{UnpackInt(wparam), static_cast<int32_t>(lparam)};
}

// Produces `{"game":"QV_mini_downloader","type":2}` with the trailing newline that `FastWriter`
// adds. The result is stored as `request_body_` and passed to the download as `log_info`.
std::string BuildRequestBody() {
  Json::Value body(Json::objectValue);
  body["game"] = kRequestGame;
  body["type"] = kRequestType;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  Json::FastWriter writer;
  return writer.write(body);
#pragma GCC diagnostic pop
}

// Reads `key` from the `[Install]` section, keeping at most `kConfigValueMaxUnits` units. A key
// that is missing yields `default_value`.
std::wstring ReadInstallKey(const std::wstring& file, const wchar_t* key,
                            const wchar_t* default_value = L"") {
  return platform::GetPrivateProfileString(kInstallSection, key, default_value, file,
                                           kConfigValueMaxUnits);
}

// A suffix longer than the text returns false before `compare` could be given an underflowed
// offset.
bool EndsWith(const std::wstring& text, std::wstring_view suffix) {
  return text.size() >= suffix.size() &&
         text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

// If the local configuration file beside the executable has a non-empty `Debug/UpdateURL`, that
// URL is the only entry and `channel` is ignored. Otherwise the URLs come from the deployment and
// the channel.
CUpdateModule::CUpdateModule(std::wstring download_dir, int32_t channel,
                             IGameEventListener* listener, uintptr_t context)
    : listener_(listener),
      context_(context),
      request_(std::make_unique<CHttpCommand>()),
      progress_(ProtoValue::kObject),
      download_dir_(std::move(download_dir)),
      request_body_(BuildRequestBody()) {
  const std::wstring local_config = util::ExeDirectory() + L"\\" + kLocalConfigFile;
  if (util::PathExists(local_config)) {
    std::wstring override_url = platform::GetPrivateProfileString(L"Debug", L"UpdateURL", L"",
                                                                  local_config, kUpdateUrlMaxUnits);
    if (!override_url.empty()) {
      config_urls_.push_back(std::move(override_url));
      return;
    }
  }
  const util::Deployment& deployment = util::GetDeployment();
  switch (channel) {
    // The test channels get a single URL. Release and every other value get two, built with `true`
    // first and then `false`.
    case kChannelTest: config_urls_.push_back(deployment.ConfigurationUrl(true, kTestPath)); break;
    case kChannelSecondTest:
      config_urls_.push_back(deployment.ConfigurationUrl(true, kSecondTestPath));
      break;
    default:
      config_urls_.push_back(deployment.ConfigurationUrl(true, kReleasePath));
      config_urls_.push_back(deployment.ConfigurationUrl(false, kReleasePath));
      break;
  }
}

// Skips `Stop` when no window was ever created or `Stop` already ran; `Stop` resets `window_` to
// null.
CUpdateModule::~CUpdateModule() {
  if (window_ != nullptr) Stop();
}

uint32_t CUpdateModule::class_counter() { return g_class_counter; }

void CUpdateModule::ResetClassCounterForTesting() { g_class_counter = 0; }

void CUpdateModule::SetInstallerStopperForTesting(int (*stopper)(std::wstring_view file_name)) {
  g_installer_stopper = stopper;
}

// The counter rises even when creation fails. A failure never returns 0: an error code of 0 is
// replaced by `kErrorInvalidHandle`.
uint32_t CUpdateModule::CreateMessageWindow() {
  MD_DCHECK_MAIN_THREAD();
  ++g_class_counter;
  class_name_ = platform::FormatW(kClassNameFormat, g_class_counter);
  // The lambda keeps `this`, so the module must stay at its address while the window lives;
  // copying is deleted.
  window_ = platform::CreateMessageWindow(
      [this](platform::WindowHandle window, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
        return WindowProc(window, msg, wparam, lparam);
      });
  if (window_ == nullptr) {
    const uint32_t error = platform::GetLastError();
    // Nothing registers a class here: a failure is the window's creation, whose texts are these.
    ConsoleLogger::GetInstance()->Log(LOG_LEVEL_ERRO, L"[UM]unregclass %d", error);
    FileLogger::GetInstance()->LogAt(LOG_LEVEL_ERRO, __LINE__, L"" __FILE__, L"[UM]urcls %d:%d", 1,
                                     error);
    return error == 0 ? platform::kErrorInvalidHandle : error;
  }
  std::lock_guard<std::mutex> hold(g_modules_lock);
  // The module is registered only after creation succeeds. Until this point, callbacks for the
  // handle find no module.
  g_modules[window_] = this;
  return 0;
}

intptr_t CUpdateModule::WindowProc(platform::WindowHandle window, uint32_t msg, uintptr_t wparam,
                                   intptr_t lparam) {
  switch (msg) {
    case kUmConfigDone: OnConfigDone(UnpackResult(wparam, lparam)); return 0;
    case kUmProgress: OnProgress(); return 0;
    case kUmDownloadDone: OnDownloadDone(UnpackResult(wparam, lparam)); return 0;
    default: return 0;  // 2027..2031, timers and the rest: nothing to do
  }
}

// Returns false without a request when there are no URLs. With more than one URL, the backup list
// joins all of them, the primary included, with ";". For URLs A and B that gives primary A and
// backups "A;B"; with one URL the backup list stays empty.
bool CUpdateModule::FetchConfig() {
  MD_DCHECK_MAIN_THREAD();
  if (config_urls_.empty()) return false;
  const std::wstring& primary = config_urls_.front();
  std::wstring backups;
  if (config_urls_.size() > 1) {
    for (size_t i = 0; i < config_urls_.size(); ++i) {
      if (i > 0) backups += L";";
      backups += config_urls_[i];
    }
  }
  request_->mutable_options().verify_host = true;
  return request_->Get(primary, backups, CNetworkTable::GetInstance()->m_configAddresses,
                       &CUpdateModule::OnConfigResponse, window_);
}

void CUpdateModule::PostOrLog(platform::WindowHandle window, uint32_t msg, uintptr_t wparam,
                              intptr_t lparam) {
  if (platform::PostMessage(window, msg, wparam, lparam)) return;
  const uint32_t error = platform::GetLastError();
  ConsoleLogger::GetInstance()->Log(LOG_LEVEL_ERRO, L"[UM] post_message failed:%u", error);
  FileLogger::GetInstance()->LogAt(LOG_LEVEL_ERRO, __LINE__, L"" __FILE__,
                                   L"[UM] post message failed:%u", error);
}

// `context` is the window handle given in `FetchConfig`. The body is stored on the module first,
// so `OnConfigDone`, which runs when the posted message is handled, can read it from `response_`.
void CUpdateModule::OnConfigResponse(void* context, const std::string& body, ErrorPair result) {
  auto window = static_cast<platform::WindowHandle>(context);
  CUpdateModule* module = ModuleOf(window);
  if (module == nullptr) return;
  module->response_ = body;
  PostOrLog(window, kUmConfigDone, PackInt(result.et), result.ec);
}

// The response is written to a fresh file in the download directory, as a BOM followed by UTF-8
// converted to UTF-16LE, and the keys are read back with the profile reader. The copy is deleted
// on every path. On an error the package fields keep their earlier values.
uint32_t CUpdateModule::ReadConfiguration() {
  const std::wstring local_copy =
      platform::FormatW(kLocalCopyFormat, download_dir_,
                        static_cast<int32_t>(static_cast<uint32_t>(std::time(nullptr))));
  uint32_t error = 0;
  {
    CFileEx file;
    CFileExException open_error;
    if (!file.Open(local_copy, CFileEx::modeCreate | CFileEx::modeWrite, &open_error)) {
      // An open failure leaves `error` non-zero, so no keys are read and the path still reaches
      // the delete below.
      error = static_cast<uint32_t>(open_error.code());
    } else {
      try {
        file.Seek(0, CFileEx::begin);
        file.Write(kUtf16Bom, sizeof(kUtf16Bom));
        const std::string utf16 = platform::WideToUtf16le(platform::Utf8ToWide(response_));
        file.Write(utf16.data(), static_cast<uint32_t>(utf16.size()));
        file.Flush();
        file.Close();
      } catch (const CFileExException& e) {
        error = static_cast<uint32_t>(e.code());
        // The file is abandoned rather than closed, and the exception's code becomes the return
        // value.
        file.Abort();
      }
    }
  }
  if (error == 0) {
    url_ = ReadInstallKey(local_copy, L"Url");
    ssl_url_ = ReadInstallKey(local_copy, L"SSLUrl");
    murl_ = ReadInstallKey(local_copy, L"murl");
    size_ = util::StringToInt64(ReadInstallKey(local_copy, L"Size"));
    md5_ = ReadInstallKey(local_copy, L"Md5");
    version_ = ReadInstallKey(local_copy, L"Version");
    cdn_host_ = ReadInstallKey(local_copy, L"ThirdCDNHost");
    cdn_min_speed_ = util::StringToInt64(ReadInstallKey(local_copy, L"ThirdCDNMinSpeed", L"0"));
    // A non-empty `SSLUrl` replaces `Url` as the package URL.
    if (!ssl_url_.empty()) url_ = ssl_url_;
  }
  platform::DeleteFile(local_copy);
  return error;
}

// A transport success with a file error is reported as (`kEtSys`, file code) and queues nothing.
// On success the download is queued before the listener hears `OnConfigReady`.
void CUpdateModule::OnConfigDone(ErrorPair result) {
  request_->Stop();
  if (result.et == 0) {
    const uint32_t file_error = ReadConfiguration();
    if (file_error != 0) {
      result = ErrorPair{kEtSys, static_cast<int32_t>(file_error)};
    } else {
      StartPackageDownload(kFirstTempSuffix);
    }
  }
  if (listener_ != nullptr) listener_->OnConfigReady(result, version_, md5_);
}

// With `download_dir_` "C:\d", version "2.1.784" and suffix ".tmp", `target_path_` is "C:\d\" plus
// `kInstallerFileName`. `temp_name_` is that path without its extension plus "_2.1.784.tmp".
// `temp_name_` is not passed to the engine; it serves cleanup and the suffix test.
void CUpdateModule::StartPackageDownload(const std::wstring& suffix) {
  MD_DCHECK_MAIN_THREAD();
  if (!util::CreateDirectories(download_dir_)) return;
  target_path_ = platform::FormatW(L"%s\\%s", download_dir_, kInstallerFileName);
  const size_t dot = target_path_.rfind(L'.');
  const std::wstring stem = dot == std::wstring::npos ? target_path_ : target_path_.substr(0, dot);
  temp_name_ = platform::FormatW(L"%s_%s%s", stem, version_, suffix);
  // Must be set before queuing, because `OnDownloadDone` ignores results while `downloading_` is
  // false, including the immediate no-URL result.
  downloading_ = true;
  QueueDownload();
}

void CUpdateModule::RequeueDownload() {
  MD_DCHECK_MAIN_THREAD();
  // The result of the requeued download must reach the listener like the first one's.
  downloading_ = true;
  QueueDownload();
}

// `request.user` carries the window handle, which the static callbacks resolve through
// `g_modules`.
void CUpdateModule::QueueDownload() {
  if (url_.empty()) {
    // No package URL means no source: the download fails as one without sources would,
    // rather than an empty file passing for the package.
    LOG_ERRO(L"[UM] configuration names no package url");
    // Posted to the module's own window, so the failure takes the same path through
    // `OnDownloadDone` as an engine result.
    PostOrLog(window_, kUmDownloadDone, PackInt(kEtUser), download::kCodeNoSource);
    return;
  }
  DownloadRequest request;
  request.url = url_;
  request.ip_list = CNetworkTable::GetInstance()->m_spareAddresses;
  request.cdn_host = cdn_host_;
  request.cdn_min_speed = cdn_min_speed_;
  request.full_name = target_path_;
  request.hash = md5_;
  request.size = size_;
  request.log_info = request_body_;
  request.user = reinterpret_cast<uintptr_t>(window_);
  request.progress = &CUpdateModule::OnDownloadProgressCallback;
  request.completion = &CUpdateModule::OnDownloadResultCallback;
  AddDownloadFile(request);
}

// Only the latest values are kept in `progress_`; the posted message carries none. Several
// progress posts handled together therefore all report the most recent figures.
void CUpdateModule::OnDownloadProgressCallback(uintptr_t context, int64_t total, int64_t completed,
                                               int32_t speed) {
  auto window = reinterpret_cast<platform::WindowHandle>(context);
  CUpdateModule* module = ModuleOf(window);
  if (module == nullptr) return;
  ProtoValue& process = module->progress_[L"process"];
  process[L"total"] = total;
  process[L"complete"] = completed;
  process[L"speed"] = speed;
  PostOrLog(window, kUmProgress, 0, 0);
}

// No map lookup happens here. After `Stop` the window is gone, and the failed post is only logged.
void CUpdateModule::OnDownloadResultCallback(uintptr_t context, ErrorPair result) {
  PostOrLog(reinterpret_cast<platform::WindowHandle>(context), kUmDownloadDone, PackInt(result.et),
            result.ec);
}

// Does nothing after a result or `Stop`, or before the first progress record. Fields that are not
// integers are reported as 0.
void CUpdateModule::OnProgress() {
  if (!downloading_ || !progress_.hasKey(L"process")) return;
  const ProtoValue& process = progress_[L"process"];
  const auto integer = [&process](const wchar_t* key) {
    const ProtoValue& v = process[key];
    return v.kind() == ProtoValue::kInteger ? v.integer() : int64_t{0};
  };
  if (listener_ != nullptr) {
    listener_->OnDownloadProgress(integer(L"total"), integer(L"complete"),
                                  static_cast<int32_t>(integer(L"speed")), 0);
  }
}

// Ignored unless a download is running, so results after `Stop` or a repeated result are dropped.
// A failure deletes an empty or absent temporary file. (`kEtSys`, `kAccessDenied`) with a
// temporary name ending in ".tmp" restarts the download under ".tmptmp" without telling the
// listener. Any other failure reports `kInstallFailedText`. On success, running processes named
// `kInstallerFileName` are ended before the listener is told.
void CUpdateModule::OnDownloadDone(ErrorPair result) {
  if (!downloading_) return;
  CancelDownloadFile(url_, target_path_);
  downloading_ = false;
  std::wstring message;
  if (result.et != 0) {
    if (util::FileSize(temp_name_) <= 0) platform::DeleteFile(temp_name_);
    if (result == ErrorPair{kEtSys, kAccessDenied} && EndsWith(temp_name_, kFirstTempSuffix)) {
      StartPackageDownload(kRetryTempSuffix);
      return;
    }
    message = kInstallFailedText;
  } else {
    util::EnableDebugPrivilege();
    if (g_installer_stopper != nullptr) {
      g_installer_stopper(kInstallerFileName);
    } else {
      util::KillProcessesByName(kInstallerFileName);
    }
  }
  if (listener_ != nullptr) listener_->OnDownloadFinished(result, message);
}

// Safe to call twice, since it clears `window_`. The map entry is erased before the window is
// destroyed, so no callback can post through a handle whose module is being torn down.
void CUpdateModule::Stop() {
  MD_DCHECK_MAIN_THREAD();
  request_->Stop();
  CancelDownloadFile(url_, target_path_);
  response_.clear();
  downloading_ = false;
  if (window_ != nullptr) {
    {
      std::lock_guard<std::mutex> hold(g_modules_lock);
      g_modules.erase(window_);
    }
    platform::DestroyWindow(window_);
    window_ = nullptr;
  }
}
